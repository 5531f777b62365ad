// Rate control without search. While a slice is transformed, the
// magnitudes of its coefficients (each over its quantisation matrix entry)
// are counted in quarter-octave bins; a table of the code's bits per bin
// and quantiser then estimates the slice's size at any quantiser in a few
// dozen operations. The frame's quantiser is the finest whose estimated
// size, corrected by what the estimates missed in earlier frames, fits the
// frame's budget; some slices take the next finer one while the budget
// allows, and where the whole frame fits at the profile's finest quantiser
// for detail, its smooth slices take the finest of all.
//
// The corrections hold while the pictures are alike. A frame whose
// statistics disagree with the last frame's (a cut) forgets them and is
// planned from samples of its own slices, as the first frame is; a slice
// whose own statistics moved far is planned without its own bias.
#ifndef RAVOZEVE_PLATFORM_PRORESRATECONTROL_H
#define RAVOZEVE_PLATFORM_PRORESRATECONTROL_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ProRes/ProResDsp.h"
#include "platform/ProRes/ProResTables.h"

namespace platform {
namespace prores {

// Quantisers at which a slice's estimate may be made ahead of its plan.
constexpr int kEstimatesAhead = 8;

struct SliceStatistics {
    uint32_t bins[kMagnitudeBinCount] = {};
    uint32_t coefficients = 0;
    // above[b]: the coefficients in bins b and up; above[kMagnitudeBinCount] is 0.
    uint32_t above[kMagnitudeBinCount + 1] = {};
    // BitEstimator::bits() at aheadIndex[k], made by BitEstimator::estimateAhead().
    int aheadCount = 0;
    int aheadIndex[kEstimatesAhead] = {};
    double aheadBits[kEstimatesAhead] = {};
};

// 64 over each matrix entry, in units of 2^-10.
struct MagnitudeScale {
    uint32_t factor[64];
};
void MakeMagnitudeScale(const uint8_t matrix[64], MagnitudeScale* scale);

// Counts the coefficients of the `blocks` blocks of one slice plane into
// the kernels' bins (MagnitudeBinOf of 64 |coefficient| / matrix entry),
// each DC as the difference from the previous block's DC, the first
// block's from zero, as they are coded.
void CountBlocks(const ProResDsp& dsp, const int16_t* coefficients, int blocks, const MagnitudeScale& scale,
                 SliceStatistics* statistics);
// Sums the bins from the top into `above`, once every plane is counted.
void SumFromTheTop(SliceStatistics* statistics);

class BitEstimator {
public:
    BitEstimator();
    // Estimated bits of a slice's coefficient codes at quantisation index
    // `quantIndex`: made ahead where the slice has it, the same number.
    double bits(const SliceStatistics& statistics, int quantIndex) const;
    // Makes the estimates of a slice at up to kEstimatesAhead quantisers
    // beforehand, so that a plan that follows the slices one after the
    // other finds them made, in parallel, slice by slice.
    void estimateAhead(const int* quantIndices, int count, SliceStatistics* statistics) const;
    // The same of a whole frame, each slice's estimate times its weight,
    // from the weighted sum of their bins: one pass over the slices an index.
    double weightedBits(const double weightedBins[kMagnitudeBinCount], const std::vector<SliceStatistics>& slices,
                        const std::vector<double>& weights, int quantIndex) const;

private:
    double estimate(const SliceStatistics& statistics, int quantIndex) const;
    // The level codes' bits of bins of magnitudes at `quantIndex`.
    uint64_t levelBits(const uint32_t bins[kMagnitudeBinCount], int quantIndex) const;
    // The run codes' bits of `levels` nonzero levels among `coefficients`.
    double runBits(uint32_t levels, uint32_t coefficients) const;

    static constexpr int kBitUnits = 16;  // levelBits_ counts sixteenths of a bit
    static constexpr int kRunStepsPerRun = 4;
    static constexpr int kRunSteps = 64 * kRunStepsPerRun;

    uint32_t levelBits_[kMaxQuantIndex + 1][kMagnitudeBinCount];  // a coefficient's, 0 where its level is 0
    uint8_t firstNonzeroBin_[kMaxQuantIndex + 1];                 // the levels grow with the bin
    float runBits_[kRunSteps + 1];                                // by the expected run, in quarters
};

// A slice is smooth when hardly any of its coefficients would code as a
// large level at the finest quantiser for detail: a coarser step shows
// there, and the finest one costs little.
bool IsSmooth(const SliceStatistics& statistics, int minQuantIndex);

struct SlicePlan {
    int quantIndex;
    double estimatedBits;  // corrected
};

// What the estimates miss, as measured over estimated bits, by
// quantisation index: the last measurement at an index, and between
// measured indices a value interpolated from them.
class EstimateCorrection {
public:
    EstimateCorrection();
    bool measured() const { return measuredAny_; }
    // True when every index of [first, last] has been measured (an empty range never has).
    bool measuredAt(std::pair<int, int> range) const
    {
        if (range.first < 1 || range.first > range.second) return false;
        for (int index = range.first; index <= range.second; ++index)
            if (!measured_[index]) return false;
        return true;
    }
    double at(int quantIndex) const { return factor_[quantIndex]; }
    void measure(int quantIndex, double measuredBits, double estimatedBits);
    // Sets every index never measured from its measured neighbours.
    void interpolate();
    // Back to no measurement at all.
    void forget();

private:
    int NextMeasured(int index, int direction) const;  // -1: none
    double Extrapolated(int index, int nearest, int second) const;

    double factor_[kMaxQuantIndex + 1];
    bool measured_[kMaxQuantIndex + 1];
    bool measuredAny_ = false;
};

// Quantisers for every slice so that the corrected estimates fit
// `budgetBits` (or the coarsest quantiser when even that does not), none
// finer than `minQuantIndex` but smooth slices, which may go down to
// `smoothQuantIndex`. A slice's estimate is corrected by the index's
// correction times the slice's own bias.
void PlanSlices(const std::vector<SliceStatistics>& slices, const std::vector<double>& bias,
                const BitEstimator& estimator, const EstimateCorrection& correction, double budgetBits,
                int minQuantIndex, int smoothQuantIndex, std::vector<SlicePlan>* plan);

// The finest and the coarsest quantiser of a plan; none of an empty one.
std::pair<int, int> QuantiserRange(const std::vector<SlicePlan>& plan);

// What the rate control has learnt from the frames before: the
// corrections by quantiser, each slice's bias (how far its estimate was
// off beyond the correction), and the last frame's quantiser and raw
// estimate of each slice, to tell whether the next frame is like it.
class RateModel {
public:
    explicit RateModel(size_t slices);

    // Before a frame is planned: compares its statistics with the last
    // frame's. At a cut (and for the first frame) the corrections and the
    // biases are forgotten; a slice whose estimate moved by more than half
    // is planned without its bias. True when the frame is to calibrate the
    // corrections from samples of its own.
    bool startFrame(const std::vector<SliceStatistics>& statistics, const BitEstimator& estimator);
    const std::vector<double>& bias() const { return planBias_; }
    const EstimateCorrection& correction() const { return correction_; }

    // The corrections by quantiser from every `stride`th slice's first
    // code (its bits and their raw estimate).
    void measure(const std::vector<SlicePlan>& plan, const std::vector<double>& measured,
                 const std::vector<double>& estimated, size_t stride);
    // After a frame's first code: the corrections at its quantisers, the
    // biases, and the frame as the next one compares with it.
    void learn(const std::vector<SlicePlan>& plan, const std::vector<double>& measured,
               const std::vector<double>& estimated);

private:
    EstimateCorrection correction_;
    std::vector<double> bias_;      // learnt
    std::vector<double> planBias_;  // this frame's: the learnt, or 1 where the slice changed
    std::vector<int> lastQuant_;
    std::vector<double> lastEstimate_;
    bool hasLast_ = false;
};

}  // namespace prores
}  // namespace platform

#endif
