// Rate control without search. While a macroblock row is transformed, the
// magnitudes of the AC coefficients of a sample of its macroblocks (each
// over its weight) are counted in bins, and the bits that do not depend on
// the quantiser (each macroblock's scale and flag, the DC codes, the
// end-of-block codes) are added up; the AC codes' lengths by bin then
// estimate the row's size at any quantiser in a few hundred operations. What the estimates miss is measured on the
// rows as they are coded and corrects the next estimates at that quantiser.
//
// A frame's plan: every row at the finest quantiser whose corrected total
// fits the frame, and rows spread evenly over the picture one step finer
// while the budget allows.
#ifndef RAVOZEVE_PLATFORM_DNXHDRATECONTROL_H
#define RAVOZEVE_PLATFORM_DNXHDRATECONTROL_H

#include <cstdint>
#include <vector>

#include "platform/Dnxhd/DnxhdDsp.h"
#include "platform/Dnxhd/DnxhdEntropy.h"
#include "platform/Dnxhd/DnxhdTables.h"

namespace platform {
namespace dnxhd {

struct RowStatistics {
    uint32_t bins[kMagnitudeBins] = {};  // the sample's AC magnitudes
    uint32_t acCoefficients = 0;         // of the sample's blocks that carry picture
    double sampleShare = 1;              // of the row's blocks that carry picture, in the sample
    uint32_t fixedBits = 0;              // of the whole row, the same at every quantiser
};

class BitEstimator {
public:
    explicit BitEstimator(const MacroblockCoder& coder);

    // The estimated bits of a row's code at quantiser `quantiser`, before
    // its padding to a whole word.
    double bits(const RowStatistics& row, int quantiser) const;

private:
    // The mean bits of a level of each bin at one quantiser (zero where the
    // level is), and how many of the bin's coefficients are nonzero.
    struct QuantiserTable {
        float levelBits[kMagnitudeBins];
        float nonzero[kMagnitudeBins];
    };
    const QuantiserTable& tableOf(int quantiser) const;

    const MacroblockCoder& coder_;
    mutable std::vector<QuantiserTable> tables_;  // made when first asked for
    mutable std::vector<bool> made_;
};

// The measured bits over the estimated ones, by quantiser: the last ratio
// measured at a quantiser, elsewhere the nearest measured one's.
class EstimateCorrection {
public:
    EstimateCorrection();
    bool measured() const { return anyMeasured_; }
    bool measuredAt(int quantiser) const { return measured_[size_t(quantiser)]; }
    double at(int quantiser) const;
    void measure(int quantiser, double measuredBits, double estimatedBits);
    // As before any measurement.
    void forget();

private:
    std::vector<double> ratio_;
    std::vector<bool> measured_;
    bool anyMeasured_ = false;
};

// What the estimates missed belongs to the picture it was measured on: a
// frame whose rows' estimates, at the quantisers the last frame's rows were
// coded at, differ from that frame's by a large share is a new picture,
// whose plan has to come from a sample of its own rows.
class PictureChange {
public:
    // The share of the rows' estimates that moved since the last frame:
    // the sum of the rows' differences over the sum of the larger of each
    // row's two estimates; 1 before any frame.
    double moved(const std::vector<RowStatistics>& rows, const BitEstimator& estimator) const;
    bool isNewPicture(const std::vector<RowStatistics>& rows, const BitEstimator& estimator) const;
    // The frame's rows: each one's quantiser and its uncorrected estimate there.
    void remember(const std::vector<int>& quantisers, const std::vector<double>& estimates);

private:
    std::vector<int> quantisers_;
    std::vector<double> estimates_;
};

// Each row's quantiser, so that the corrected estimates fit `budgetBits`
// (every row at the coarsest when even that does not).
void PlanRows(const std::vector<RowStatistics>& rows, const BitEstimator& estimator,
              const EstimateCorrection& correction, double budgetBits, std::vector<int>* quantisers);

}  // namespace dnxhd
}  // namespace platform

#endif
