#include "platform/ProRes/ProResQuantiser.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/ProRes/ProResDsp.h"
#include "platform/ProRes/ProResTables.h"

namespace platform {
namespace prores {

namespace {

// The raster position of each entry of a block's 64 in scan order, and the
// inverse.
struct ScanIndex {
    uint8_t scanOfRaster[64];
    ScanIndex()
    {
        for (int i = 0; i < 64; ++i) scanOfRaster[kProgressiveScan[i]] = uint8_t(i);
    }
};
const ScanIndex kScanIndex;

}  // namespace

namespace {

// `eighths` of each position: the rounding of levels up from 1 - eighths / 8 of a step.
void MakeQuantSteps(const uint8_t matrix[64], int quantScale, const uint32_t eighthsOf[64], QuantSteps* steps)
{
    for (int position = 0; position < 64; ++position) {
        const uint32_t step = uint32_t(matrix[position]) * uint32_t(quantScale);
        const uint32_t eighths = eighthsOf[position];
        steps->step[position] = step;
        steps->rounding[position] = step * eighths / 8;
        // ceil(2^32 / step): floor(x * r / 2^32) is floor(x / step) for x < 2^16.
        steps->reciprocal[position] = uint32_t(((uint64_t(1) << 32) + step - 1) / step);
    }
    MakeQuantTable(steps->rounding, steps->reciprocal, &steps->table);
}

}  // namespace

bool KeepsSlope(const uint8_t matrix[64])
{
    for (int position = 1; position < 64; ++position)
        if (IsSlopePosition(position) && uint32_t(matrix[position]) * kAcRoundingEighths % 8 != 0) return false;
    return true;
}

void MakeQuantSteps(const uint8_t matrix[64], int quantScale, QuantSteps* steps)
{
    MakeQuantSteps(matrix, quantScale, true, steps);
}

void MakeQuantSteps(const uint8_t matrix[64], int quantScale, bool keepSlope, QuantSteps* steps)
{
    uint32_t eighths[64];
    eighths[0] = kDcRoundingEighths;
    for (int position = 1; position < 64; ++position)
        eighths[position] = AcRoundingEighths(quantScale, position, keepSlope);
    MakeQuantSteps(matrix, quantScale, eighths, steps);
}

void RoundSlopeAtTheMidpoint(QuantSteps* steps)
{
    for (int position = 1; position < 64; ++position)
        if (IsSlopePosition(position)) steps->rounding[position] = steps->step[position] * kDcRoundingEighths / 8;
    MakeQuantTable(steps->rounding, steps->reciprocal, &steps->table);
}

void MakeQuantSteps(const uint8_t matrix[64], int quantScale, uint32_t acRoundingEighths, QuantSteps* steps)
{
    uint32_t eighths[64];
    eighths[0] = kDcRoundingEighths;
    for (int position = 1; position < 64; ++position) eighths[position] = acRoundingEighths;
    MakeQuantSteps(matrix, quantScale, eighths, steps);
}

namespace {

// True when any AC coefficient of a block is at least `lowest` (at most
// 2^14) in magnitude: |v| >= L exactly when v + L - 1, taken as unsigned,
// exceeds 2L - 2, which the compiler makes a few vector operations.
bool AnyAcOf(const int16_t* block, uint32_t lowest)
{
    const uint16_t bias = uint16_t(lowest - 1), range = uint16_t(2 * lowest - 2);
    // All 64 with the DC masked: a whole number of vectors.
    uint16_t any = 0;
    for (int position = 0; position < 64; ++position)
        any |= uint16_t(uint16_t(uint16_t(block[position]) + bias) > range) & uint16_t(position != 0);
    return any != 0;
}

}  // namespace

bool HasLevelsOf(const int16_t* coefficients, int blocks, const QuantSteps& steps, uint32_t level)
{
    uint32_t limit[64];
    uint32_t lowest = 1u << 14;
    for (int position = 1; position < 64; ++position) {
        limit[position] = steps.step[position] * level;
        lowest = std::min(lowest, limit[position]);
    }
    // Most blocks have no coefficient even at the smallest step's limit.
    for (int block = 0; block < blocks; ++block) {
        const int16_t* c = coefficients + size_t(block) * 64;
        if (!AnyAcOf(c, lowest)) continue;
        for (int position = 1; position < 64; ++position)
            if (uint32_t(std::abs(int(c[position]))) >= limit[position]) return true;
    }
    return false;
}

namespace {

// The blocks a slice plane's coefficients are looked at in at a time.
constexpr int kChunkBlocks = 16;
// Below this step an error (at most a step) squared is a whole number that
// a float holds exactly, and a chunk's sum fits 31 bits.
constexpr uint32_t kLargestStep = 4096;

}  // namespace

void RoundTowardsZero(QuantSteps* steps)
{
    for (int position = 1; position < 64; ++position) steps->rounding[position] = 0;
    MakeQuantTable(steps->rounding, steps->reciprocal, &steps->table);
}

FinestStepChoice::FinestStepChoice(int finestIndex, const QuantSteps* luma, const QuantSteps* chroma)
{
    if (finestIndex <= 1) return;
    const QuantSteps* byIndex[2] = {luma, chroma};
    // The candidates whose steps keep the sums exact.
    int coarser = -1;
    for (int k = 0; k <= std::min(kMostCoarser, std::min(finestIndex, kMaxQuantIndex - finestIndex)); ++k) {
        uint32_t largest = 0;
        for (int plane = 0; plane < 2; ++plane)
            for (int position = 0; position < 64; ++position)
                largest = std::max(largest, byIndex[plane][finestIndex + k].step[position]);
        if (largest >= kLargestStep) break;
        coarser = k;
    }
    if (coarser < 0) return;
    finest_ = finestIndex;
    coarser_ = coarser;
    for (int plane = 0; plane < 2; ++plane) {
        Candidates& candidates = candidates_[plane];
        for (int position = 0; position < 64; ++position) {
            uint32_t least = 1u << 14;
            for (int k = 0; k <= coarser_; ++k) {
                const QuantSteps& steps = byIndex[plane][finestIndex + k];
                const uint32_t step = steps.step[position], rounding = steps.rounding[position];
                candidates.at[k][position] = Step{float(rounding) + 0.5f, 1.0f / float(step), float(step)};
                least = std::min(least, step - rounding);
            }
            candidates.bias[position] = uint16_t(least - 1);
            candidates.range[position] = uint16_t(2 * least - 2);
        }
    }
}

void FinestStepChoice::addErrors(const int16_t* coefficients, int blocks, const Candidates& candidates,
                                 uint64_t* errors) const
{
    for (int first = 0; first < blocks; first += kChunkBlocks) {
        const int count = std::min(kChunkBlocks, blocks - first);
        const int16_t* chunk = coefficients + size_t(first) * 64;
        uint16_t counted[64] = {};
        for (int block = 0; block < count; ++block)
            for (int p = 0; p < 64; ++p) counted[p] |= uint16_t(candidates.counts(chunk + block * 64, p));
        for (int p = 0; p < 64; ++p) {
            if (!counted[p]) continue;
            // The position's magnitudes, a chunk's worth: the padding is
            // zero, whose error is zero at every step.
            float magnitude[kChunkBlocks] = {};
            for (int block = 0; block < count; ++block) magnitude[block] = float(std::abs(int(chunk[block * 64 + p])));
            for (int k = 0; k <= coarser_; ++k) {
                const Step& at = candidates.at[k][p];
                int32_t sum = 0;
                for (int block = 0; block < kChunkBlocks; ++block) {
                    const float level = float(int((magnitude[block] + at.rounding) * at.inverse));
                    const float error = level * at.step - magnitude[block];
                    sum += int32_t(error * error);
                }
                errors[k] += uint64_t(sum);
            }
        }
    }
}

int FinestStepChoice::indexOf(const int16_t* const coefficients[3], const int blocks[3]) const
{
    if (finest_ == 0) return 0;
    uint64_t luma[kMostCoarser + 1] = {}, chroma[kMostCoarser + 1] = {};
    addErrors(coefficients[0], blocks[0], candidates_[0], luma);
    for (int plane = 1; plane < 3; ++plane) addErrors(coefficients[plane], blocks[plane], candidates_[1], chroma);
    for (int k = coarser_; k >= 1; --k)
        if (luma[k] <= luma[0] && luma[k] + chroma[k] <= luma[0] + chroma[0]) return finest_ + k;
    return finest_;
}

namespace reference {

void QuantiseBlocks(const int16_t* coefficients, int blocks, const QuantSteps& steps, int16_t* levels)
{
    for (int block = 0; block < blocks; ++block) {
        for (int position = 0; position < 64; ++position) {
            const int coefficient = coefficients[block * 64 + position];
            const int magnitude = coefficient < 0 ? -coefficient : coefficient;
            const int level = int((uint32_t(magnitude) + steps.rounding[position]) / steps.step[position]);
            levels[block * 64 + position] = int16_t(coefficient < 0 ? -level : level);
        }
    }
}

}  // namespace reference

void QuantiseInterleaved(const ProResDsp& dsp, const int16_t* coefficients, int blocks, const QuantSteps& steps,
                         int16_t* levels, uint64_t* mask)
{
    dsp.quantiseInterleaved(coefficients, blocks, steps.table, kScanIndex.scanOfRaster, levels, mask);
}

}  // namespace prores
}  // namespace platform
