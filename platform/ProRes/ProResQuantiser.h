// Quantisation of a slice plane's DCT coefficients: each coefficient
// divided by its step (the quantisation matrix entry times the quantiser
// scale), rounded towards zero after adding a fraction of the step. AC
// coefficients round well below the midpoint: the levels saved are worth
// more than the error they add, at the rates the profiles have. At scale
// 1, where the step is about the samples' own last bit, they round towards
// zero: on a smooth picture that is a fifth fewer bytes than rounding up
// from three quarters for 0.8 dB less Y', which is the better trade where
// the finest scale is a frame's spare room. But for the lowest horizontal
// and vertical frequency of each block where the slope is kept: they carry
// a ramp's slope, which rounding towards zero flattens block by block, and
// rounding them as the coarser scales do costs a few percent of a smooth
// deep picture's bytes for 0.4 to 1.4 dB. DC coefficients round at the
// midpoint.
#ifndef RAVOZEVE_PLATFORM_PRORESQUANTISER_H
#define RAVOZEVE_PLATFORM_PRORESQUANTISER_H

#include <cstdint>

#include "platform/ProRes/ProResDsp.h"

namespace platform {
namespace prores {

// AC levels round up from 1 - AcRoundingEighths(scale) / 8 of a step, DC
// levels from half a step.
constexpr uint32_t kAcRoundingEighths = 2;
// Of most positions (what the rate control's estimates take).
constexpr uint32_t AcRoundingEighths(int quantScale)
{
    return quantScale == 1 ? 0 : kAcRoundingEighths;
}
// The raster positions of a block's lowest horizontal and vertical frequency.
constexpr bool IsSlopePosition(int position)
{
    return position == 1 || position == 8;
}
// Of AC raster position `position`, the slope kept or not.
constexpr uint32_t AcRoundingEighths(int quantScale, int position, bool keepSlope = true)
{
    return keepSlope && IsSlopePosition(position) ? kAcRoundingEighths : AcRoundingEighths(quantScale);
}
// Whether a matrix keeps the slope at scale 1: where its entries at the
// slope positions make the rounding a whole quarter of a step (4 in the
// 422, HQ and 4444 matrices). LT's 5 would round by a whole unit, a fifth
// of the step: on smooth pictures that kept 0.03 dB of Y' for half a
// percent of the bytes, against 0.1 to 1.4 dB for the quarter step.
bool KeepsSlope(const uint8_t matrix[64]);
constexpr uint32_t kDcRoundingEighths = 4;

// A matrix at one quantiser scale: the step of each raster position, the
// rounding added before the division and the division's reciprocal
// (exact for every dividend below 2^16); and the same rounding and
// reciprocal in the kernels' layout, made once with the steps.
struct QuantSteps {
    uint32_t step[64];
    uint32_t rounding[64];
    uint32_t reciprocal[64];
    QuantTable table;
};

// AC levels rounded as AcRoundingEighths(quantScale, position, keepSlope) says.
void MakeQuantSteps(const uint8_t matrix[64], int quantScale, QuantSteps* steps);
void MakeQuantSteps(const uint8_t matrix[64], int quantScale, bool keepSlope, QuantSteps* steps);
// The slope positions' levels rounded at the midpoint instead: the dead
// zone shrinks a ramp's slope by a quarter of a step on average, the same
// way in every block of it.
void RoundSlopeAtTheMidpoint(QuantSteps* steps);
// The same with AC levels rounded up from 1 - acRoundingEighths / 8 of a step.
void MakeQuantSteps(const uint8_t matrix[64], int quantScale, uint32_t acRoundingEighths, QuantSteps* steps);

// The level of one coefficient at raster position `position`.
inline int QuantiseCoefficient(int coefficient, const QuantSteps& steps, int position)
{
    const uint32_t magnitude = uint32_t(coefficient < 0 ? -coefficient : coefficient);
    const uint32_t level =
        uint32_t((uint64_t(magnitude + steps.rounding[position]) * steps.reciprocal[position]) >> 32);
    return coefficient < 0 ? -int(level) : int(level);
}

// True when any AC coefficient of `blocks` blocks (64 raster-order
// coefficients each) is at least `level` of its step.
bool HasLevelsOf(const int16_t* coefficients, int blocks, const QuantSteps& steps, uint32_t level);

namespace reference {
// `blocks` blocks of 64 raster-order coefficients to levels, the same layout.
void QuantiseBlocks(const int16_t* coefficients, int blocks, const QuantSteps& steps, int16_t* levels);
}  // namespace reference

// AC levels rounded towards zero (DC levels keep the midpoint): a finest
// index above 1 where its slices may take a coarser one (FinestStepChoice).
void RoundTowardsZero(QuantSteps* steps);

// A slice planned at a profile's finest index above 1 (Proxy's 4), whose AC
// levels round towards zero there: rounded up from three quarters they
// cost a tenth more bytes on smooth pictures, and a coarser step, rounding
// so, is often as close as the finest in fewer bytes. The slice takes the
// coarsest index up to twice the finest whose squared error is no more
// than the finest's in luma and in all planes together (it never trades
// luma for chroma); where none is, the finest. On smooth pictures that is
// 0.94 to 0.99 of the finest's bytes for 0.2 to 0.6 dB more Y'.
class FinestStepChoice {
public:
    // Chooses nothing: finest() is 0.
    FinestStepChoice() = default;
    // `luma` and `chroma`: the steps the slices are coded with, by index,
    // kept by the caller. A finest index of 1 chooses nothing.
    FinestStepChoice(int finestIndex, const QuantSteps* luma, const QuantSteps* chroma);
    int finest() const { return finest_; }
    // The index of a slice planned at the finest: `blocks[plane]` blocks of
    // 64 raster-order coefficients in each plane.
    int indexOf(const int16_t* const coefficients[3], const int blocks[3]) const;

private:
    static constexpr int kMostCoarser = 8;
    // A candidate's step at one position, for levels found in floating
    // point: floor((m + rounding + 1/2) / step) is exact for the integers
    // m + rounding below 2^16, whose quotients are at least 1 / (2 step)
    // from a whole number, far more than a float's error.
    struct Step {
        float rounding;  // plus a half
        float inverse;
        float step;
    };
    // Of luma (0) or chroma (1): candidate k is the finest index plus k.
    struct Candidates {
        Step at[kMostCoarser + 1][64];
        // The least magnitude at each position that some candidate does not
        // quantise to zero, L: |c| >= L exactly when c + L - 1, taken as
        // 16 bits unsigned, exceeds 2 L - 2. The smaller coefficients have
        // the same error at every candidate; on smooth content nearly all.
        uint16_t bias[64], range[64];
        bool counts(const int16_t* block, int position) const
        {
            return uint16_t(uint16_t(block[position]) + bias[position]) > range[position];
        }
    };
    // errors[k] of candidate k, less what they all share.
    void addErrors(const int16_t* coefficients, int blocks, const Candidates& candidates, uint64_t* errors) const;

    int finest_ = 0;
    int coarser_ = 0;  // candidates past the finest
    Candidates candidates_[2];
};

// The same levels in the entropy coder's interleaved layout (entry
// i * blocks + b: scan position i of block b) with the mask of nonzero
// entries (blocks words), by the kernels of `dsp`.
void QuantiseInterleaved(const ProResDsp& dsp, const int16_t* coefficients, int blocks, const QuantSteps& steps,
                         int16_t* levels, uint64_t* mask);

}  // namespace prores
}  // namespace platform

#endif
