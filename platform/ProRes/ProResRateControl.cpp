#include "platform/ProRes/ProResRateControl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ProRes/ProResEntropy.h"
#include "platform/ProRes/ProResQuantiser.h"

namespace platform {
namespace prores {

namespace {

// A frame is cut from the last when its slices' estimates at the last
// frame's quantisers differ from the last frame's by this share of their
// total; within a shot, moving content stays under a half.
constexpr double kCutChange = 0.75;
// A slice whose estimate there grew or shrank by this factor is new content.
constexpr double kSliceChange = 1.5;
// A smooth slice: at most one coefficient in kSmoothShare (a DC
// difference is one in 64) at level kSmoothLevel or more.
constexpr int kSmoothLevel = 8;
constexpr uint32_t kSmoothShare = 20;

// The middle of a bin's range of scaled magnitudes.
double MagnitudeOfBin(int bin)
{
    if (bin < 4) return bin;
    const int exponent = bin / 4 + 1;
    const int quarter = bin % 4;
    return std::ldexp(1.0 + (quarter + 0.5) / 4.0, exponent);
}

// The level a scaled magnitude takes at a quantiser scale, rounded as the
// quantiser rounds AC levels.
int LevelOf(double magnitude, int quantScale)
{
    return int(magnitude / (64.0 * quantScale) + AcRoundingEighths(quantScale) / 8.0);
}

}  // namespace

void MakeMagnitudeScale(const uint8_t matrix[64], MagnitudeScale* scale)
{
    for (int position = 0; position < 64; ++position) scale->factor[position] = (64u << 10) / matrix[position];
}

void CountBlocks(const ProResDsp& dsp, const int16_t* coefficients, int blocks, const MagnitudeScale& scale,
                 SliceStatistics* statistics)
{
    int previousDc = 0;
    dsp.countMagnitudes(coefficients, blocks, scale.factor, &previousDc, statistics->bins);
    statistics->coefficients += uint32_t(64 * blocks);
}

void SumFromTheTop(SliceStatistics* statistics)
{
    statistics->above[kMagnitudeBinCount] = 0;
    for (int bin = kMagnitudeBinCount - 1; bin >= 0; --bin)
        statistics->above[bin] = statistics->above[bin + 1] + statistics->bins[bin];
}

namespace {

// The bits of a level's code in the codebook its own size would select
// (neighbouring levels are alike) and its sign. The codebooks make a level
// now and then a bit cheaper than the one below it; the estimate takes the
// dearest of the levels up to it, so that it never grows as the quantiser
// coarsens.
class LevelCost {
public:
    LevelCost()
    {
        int dearest = 0;
        for (int level = 1; level < kLevels; ++level) {
            dearest = std::max(dearest, CodewordLength(kLevelCodebooks[std::min(level, 9)], uint32_t(level - 1)) + 1);
            bits_[level] = dearest;
        }
    }
    int of(int level) const { return level <= 0 ? 0 : bits_[std::min(level, kLevels - 1)] + Beyond(level); }

private:
    static constexpr int kLevels = 1 << 12;
    // Past the table, exp-Golomb codes grow by two bits an octave.
    static int Beyond(int level)
    {
        return level < kLevels ? 0 : 2 * (31 - __builtin_clz(uint32_t(level) / kLevels)) + 2;
    }
    int bits_[kLevels] = {};
};

// The expected bits of the run before a level when the runs are
// geometrically distributed with mean `run`, each coded in the codebook its
// own length would select.
double ExpectedRunBits(double run)
{
    const double stop = 1.0 / (1.0 + run);  // the chance that a run ends at each next coefficient
    double bits = 0, chance = stop, left = 1;
    for (int length = 0; length < 64; ++length) {
        bits += chance * CodewordLength(kRunCodebooks[std::min(length, 15)], uint32_t(length));
        left -= chance;
        chance *= 1 - stop;
    }
    return bits + left * CodewordLength(kRunCodebooks[15], 64);
}

}  // namespace

BitEstimator::BitEstimator()
{
    static const LevelCost cost;
    for (int index = 0; index <= kMaxQuantIndex; ++index) {
        const int quantScale = QuantScaleOfIndex(std::max(index, 1));
        firstNonzeroBin_[index] = kMagnitudeBinCount;
        for (int bin = kMagnitudeBinCount - 1; bin >= 0; --bin) {
            if (LevelOf(MagnitudeOfBin(bin), quantScale) > 0) firstNonzeroBin_[index] = uint8_t(bin);
            // The mean over the bin's range of magnitudes, so that the
            // estimate moves smoothly with the quantiser.
            const double low = bin < 4 ? bin : std::ldexp(1.0 + (bin % 4) / 4.0, bin / 4 + 1);
            const double high = bin < 4 ? bin : std::ldexp(1.0 + (bin % 4 + 1) / 4.0, bin / 4 + 1);
            int sum = 0;
            for (int k = 0; k < kBitUnits; ++k)
                sum += cost.of(LevelOf(low + (high - low) * (k + 0.5) / kBitUnits, quantScale));
            levelBits_[index][bin] = uint32_t(sum);
        }
    }
    double dearest = 0;
    for (int step = 0; step <= kRunSteps; ++step) {
        dearest = std::max(dearest, ExpectedRunBits(double(step) / kRunStepsPerRun));
        runBits_[step] = float(dearest);
    }
}

uint64_t BitEstimator::levelBits(const uint32_t bins[kMagnitudeBinCount], int quantIndex) const
{
    const uint32_t* bits = levelBits_[quantIndex];
    uint64_t total = 0;
    for (int bin = 0; bin < kMagnitudeBinCount; ++bin) total += uint64_t(bins[bin]) * bits[bin];
    return total;
}

// Each level comes with the run of zeros before it, of about the average
// length; a slice of zeros alone still codes its DCs.
double BitEstimator::runBits(uint32_t levels, uint32_t coefficients) const
{
    if (levels == 0) return 8;
    const double averageRun = double(coefficients - levels) / levels;
    return levels * double(runBits_[std::min(kRunSteps, int(averageRun * kRunStepsPerRun + 0.5))]);
}

double BitEstimator::bits(const SliceStatistics& statistics, int quantIndex) const
{
    for (int k = 0; k < statistics.aheadCount; ++k)
        if (statistics.aheadIndex[k] == quantIndex) return statistics.aheadBits[k];
    return estimate(statistics, quantIndex);
}

void BitEstimator::estimateAhead(const int* quantIndices, int count, SliceStatistics* statistics) const
{
    statistics->aheadCount = 0;
    count = std::min(count, kEstimatesAhead);
    for (int k = 0; k < count; ++k) {
        statistics->aheadIndex[k] = quantIndices[k];
        statistics->aheadBits[k] = estimate(*statistics, quantIndices[k]);
    }
    statistics->aheadCount = count;
}

double BitEstimator::estimate(const SliceStatistics& statistics, int quantIndex) const
{
    const uint32_t levels = statistics.above[firstNonzeroBin_[quantIndex]];
    return double(levelBits(statistics.bins, quantIndex)) / kBitUnits + runBits(levels, statistics.coefficients);
}

double BitEstimator::weightedBits(const double weightedBins[kMagnitudeBinCount],
                                  const std::vector<SliceStatistics>& slices, const std::vector<double>& weights,
                                  int quantIndex) const
{
    const uint32_t* bits = levelBits_[quantIndex];
    double total = 0;
    for (int bin = 0; bin < kMagnitudeBinCount; ++bin) total += weightedBins[bin] * bits[bin];
    total /= kBitUnits;
    const int first = firstNonzeroBin_[quantIndex];
    for (size_t i = 0; i < slices.size(); ++i)
        total += weights[i] * runBits(slices[i].above[first], slices[i].coefficients);
    return total;
}

bool IsSmooth(const SliceStatistics& statistics, int minQuantIndex)
{
    const uint32_t large = uint32_t(kSmoothLevel * 64 * QuantScaleOfIndex(minQuantIndex));
    return statistics.above[MagnitudeBinOf(large)] * kSmoothShare <= statistics.coefficients;
}

EstimateCorrection::EstimateCorrection()
{
    forget();
}

void EstimateCorrection::forget()
{
    for (int index = 0; index <= kMaxQuantIndex; ++index) {
        factor_[index] = 1.0;
        measured_[index] = false;
    }
    measuredAny_ = false;
}

void EstimateCorrection::measure(int quantIndex, double measuredBits, double estimatedBits)
{
    if (!(estimatedBits > 0) || !(measuredBits > 0)) return;
    factor_[quantIndex] = std::min(10.0, std::max(0.1, measuredBits / estimatedBits));
    measured_[quantIndex] = true;
    measuredAny_ = true;
}

int EstimateCorrection::NextMeasured(int index, int direction) const
{
    for (int next = index + direction; next >= 0 && next <= kMaxQuantIndex; next += direction)
        if (measured_[next]) return next;
    return -1;
}

// Beyond the measured indices: along the slope of the nearest two when they
// are close, by at most a tenth; otherwise the nearest's value.
double EstimateCorrection::Extrapolated(int index, int nearest, int second) const
{
    const double value = factor_[nearest];
    if (second < 0 || std::abs(second - nearest) > 3) return value;
    const double slope = (factor_[nearest] - factor_[second]) / (nearest - second);
    const double extrapolated = value + slope * (index - nearest);
    return std::min(value * 1.1, std::max(value / 1.1, extrapolated));
}

void EstimateCorrection::interpolate()
{
    if (!measuredAny_) return;
    int below = -1;
    for (int index = 0; index <= kMaxQuantIndex; ++index) {
        if (measured_[index]) {
            below = index;
            continue;
        }
        int above = index + 1;
        while (above <= kMaxQuantIndex && !measured_[above]) ++above;
        if (below < 0)
            factor_[index] = Extrapolated(index, above, NextMeasured(above, +1));
        else if (above > kMaxQuantIndex)
            factor_[index] = Extrapolated(index, below, NextMeasured(below, -1));
        else
            factor_[index] = factor_[below] + (factor_[above] - factor_[below]) * (index - below) / (above - below);
    }
}

namespace {

// What is left of the budget goes to a finer quantiser for candidate
// slices spread evenly over the picture, as far as it reaches.
void SpreadFiner(const std::vector<SliceStatistics>& slices, const std::vector<double>& bias,
                 const BitEstimator& estimator, double correction, double budgetBits, int finer,
                 const std::vector<uint8_t>& candidate, double total, std::vector<SlicePlan>* plan)
{
    const size_t count = slices.size();
    std::vector<double> extra(count);
    double extraTotal = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!candidate[i]) continue;
        extra[i] = estimator.bits(slices[i], finer) * correction * bias[i] - (*plan)[i].estimatedBits;
        extraTotal += extra[i];
    }
    const double spare = budgetBits - total;
    if (spare <= 0 || extraTotal <= 0) return;
    const double share = std::min(1.0, spare / extraTotal);
    double owed = 0;  // the share not yet given
    for (size_t i = 0; i < count; ++i) {
        if (!candidate[i]) continue;
        owed += share * extra[i];
        if (owed >= extra[i] && total + extra[i] <= budgetBits) {
            owed -= extra[i];
            total += extra[i];
            (*plan)[i] = SlicePlan{finer, (*plan)[i].estimatedBits + extra[i]};
        }
    }
}

}  // namespace

void PlanSlices(const std::vector<SliceStatistics>& slices, const std::vector<double>& bias,
                const BitEstimator& estimator, const EstimateCorrection& correction, double budgetBits,
                int minQuantIndex, int smoothQuantIndex, std::vector<SlicePlan>* plan)
{
    const size_t count = slices.size();
    plan->assign(count, SlicePlan{kMaxQuantIndex, 0});
    double weightedBins[kMagnitudeBinCount] = {};
    for (size_t i = 0; i < count; ++i)
        for (int bin = 0; bin < kMagnitudeBinCount; ++bin) weightedBins[bin] += bias[i] * slices[i].bins[bin];
    auto totalAt = [&](int index) {
        return estimator.weightedBits(weightedBins, slices, bias, index) * correction.at(index);
    };
    // The finest index whose total fits: the totals fall as the index rises.
    int low = minQuantIndex, high = kMaxQuantIndex;
    if (totalAt(low) <= budgetBits) {
        high = low;
    } else {
        while (high - low > 1) {
            const int middle = (low + high) / 2;
            if (totalAt(middle) <= budgetBits)
                high = middle;
            else
                low = middle;
        }
    }
    // The corrections need not fall as the index rises, beyond the measured
    // ones: the search may land past a finer index that fits.
    while (high > minQuantIndex && totalAt(high - 1) <= budgetBits) --high;
    const int chosen = high;
    double total = 0;
    for (size_t i = 0; i < count; ++i) {
        const double bits = estimator.bits(slices[i], chosen) * correction.at(chosen) * bias[i];
        (*plan)[i] = SlicePlan{chosen, bits};
        total += bits;
    }
    std::vector<uint8_t> candidate(count, 1);
    int finer = chosen - 1;
    if (chosen == minQuantIndex) {
        if (smoothQuantIndex >= minQuantIndex) return;
        finer = smoothQuantIndex;
        for (size_t i = 0; i < count; ++i) candidate[i] = IsSmooth(slices[i], minQuantIndex);
    }
    SpreadFiner(slices, bias, estimator, correction.at(finer), budgetBits, finer, candidate, total, plan);
}

std::pair<int, int> QuantiserRange(const std::vector<SlicePlan>& plan)
{
    if (plan.empty()) return {0, 0};
    int finest = kMaxQuantIndex, coarsest = 0;
    for (const SlicePlan& planned : plan) {
        finest = std::min(finest, planned.quantIndex);
        coarsest = std::max(coarsest, planned.quantIndex);
    }
    return {finest, coarsest};
}

RateModel::RateModel(size_t slices)
    : bias_(slices, 1.0), planBias_(slices, 1.0), lastQuant_(slices, kMaxQuantIndex), lastEstimate_(slices, 0.0)
{
}

bool RateModel::startFrame(const std::vector<SliceStatistics>& statistics, const BitEstimator& estimator)
{
    planBias_ = bias_;
    if (!hasLast_) return !correction_.measured();
    double moved = 0, total = 0;
    for (size_t i = 0; i < statistics.size(); ++i) {
        const double now = estimator.bits(statistics[i], lastQuant_[i]), before = lastEstimate_[i];
        moved += std::fabs(now - before);
        total += before;
        if (now > before * kSliceChange || now * kSliceChange < before) planBias_[i] = 1.0;
    }
    if (!(moved > kCutChange * total)) return false;
    correction_.forget();
    std::fill(bias_.begin(), bias_.end(), 1.0);
    std::fill(planBias_.begin(), planBias_.end(), 1.0);
    return true;
}

void RateModel::measure(const std::vector<SlicePlan>& plan, const std::vector<double>& measured,
                        const std::vector<double>& estimated, size_t stride)
{
    std::vector<double> measuredAt(kMaxQuantIndex + 1), estimatedAt(kMaxQuantIndex + 1);
    for (size_t i = 0; i < plan.size(); i += stride) {
        measuredAt[size_t(plan[i].quantIndex)] += measured[i];
        estimatedAt[size_t(plan[i].quantIndex)] += estimated[i];
    }
    for (int index = 1; index <= kMaxQuantIndex; ++index)
        correction_.measure(index, measuredAt[size_t(index)], estimatedAt[size_t(index)]);
    correction_.interpolate();
}

void RateModel::learn(const std::vector<SlicePlan>& plan, const std::vector<double>& measured,
                      const std::vector<double>& estimated)
{
    measure(plan, measured, estimated, 1);
    for (size_t i = 0; i < plan.size(); ++i) {
        lastQuant_[i] = plan[i].quantIndex;
        lastEstimate_[i] = estimated[i];
        if (!(estimated[i] > 0) || !(measured[i] > 0)) continue;
        // Halfway (geometrically) from the bias this frame was planned with
        // to what it measured: a still picture converges, a changing one is
        // not thrown about.
        const double observed = measured[i] / estimated[i] / correction_.at(plan[i].quantIndex);
        bias_[i] = std::min(4.0, std::max(0.25, std::sqrt(planBias_[i] * observed)));
    }
    hasLast_ = true;
}

}  // namespace prores
}  // namespace platform
