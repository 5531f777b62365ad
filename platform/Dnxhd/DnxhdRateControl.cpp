#include "platform/Dnxhd/DnxhdRateControl.h"

#include <algorithm>
#include <cmath>

#include "platform/Dnxhd/DnxhdQuantiser.h"

namespace platform {
namespace dnxhd {

namespace {

// The range [low, high) of the values v that bin `bin` counts.
void RangeOfBin(int bin, double* low, double* high)
{
    if (bin < 64) {
        *low = bin;
        *high = bin + 1;
        return;
    }
    const int e = (bin - 64) / 8 + 6;
    const int eighth = (bin - 64) % 8;
    *low = std::ldexp(1.0 + eighth / 8.0, e);
    *high = std::ldexp(1.0 + (eighth + 1) / 8.0, e);
}

// A coefficient's level from its v (DnxhdQuantiser.h: the nearest
// reconstruction, about (A + 3/4) s / 32, is about v / (4 q) - 1/4).
int LevelOf(double v, int quantiser)
{
    const double level = v / (4.0 * quantiser) - 0.25;
    return level <= 0 ? 0 : std::min(kMaxLevel, int(level));
}

constexpr int kSamplesPerBin = 4;

// The share of the estimates that moves from one frame to the next beyond
// which the next is a new picture.
constexpr double kNewPictureShare = 0.5;

}  // namespace

BitEstimator::BitEstimator(const MacroblockCoder& coder) : coder_(coder)
{
    tables_.resize(kMaxQuantiser + 1);
    made_.assign(kMaxQuantiser + 1, false);
}

const BitEstimator::QuantiserTable& BitEstimator::tableOf(int quantiser) const
{
    QuantiserTable& table = tables_[size_t(quantiser)];
    if (made_[size_t(quantiser)]) return table;
    for (int bin = 0; bin < kMagnitudeBins; ++bin) {
        double low = 0, high = 0;
        RangeOfBin(bin, &low, &high);
        // The levels of a few values spread over the bin.
        double bits = 0;
        int nonzero = 0;
        for (int k = 0; k < kSamplesPerBin; ++k) {
            const int level = LevelOf(low + (high - low) * (k + 0.5) / kSamplesPerBin, quantiser);
            if (level == 0) continue;
            bits += coder_.levelBits(level, false);
            ++nonzero;
        }
        table.levelBits[bin] = float(bits / kSamplesPerBin);
        table.nonzero[bin] = float(double(nonzero) / kSamplesPerBin);
    }
    made_[size_t(quantiser)] = true;
    return table;
}

double BitEstimator::bits(const RowStatistics& row, int quantiser) const
{
    const QuantiserTable& table = tableOf(quantiser);
    double levelBits = 0, nonzero = 0;
    for (int bin = 0; bin < kMagnitudeBins; ++bin) {
        levelBits += double(row.bins[bin]) * table.levelBits[bin];
        nonzero += double(row.bins[bin]) * table.nonzero[bin];
    }
    double acBits = levelBits;
    if (nonzero > 0 && row.acCoefficients > 0) {
        // A level after zeros has a run code and a longer level code: with
        // the levels spread at random, the zeros before each come in gaps
        // of about 1 / density.
        const double density = std::min(1.0, nonzero / row.acCoefficients);
        const int gap = std::min(kMaxRun, std::max(1, int(std::lround(1.0 / density - 1.0))));
        acBits += nonzero * (1.0 - density) * (coder_.runBits(gap) + 2.0);
    }
    return double(row.fixedBits) + acBits / row.sampleShare;
}

EstimateCorrection::EstimateCorrection()
{
    ratio_.assign(kMaxQuantiser + 1, 1.0);
    measured_.assign(kMaxQuantiser + 1, false);
}

double EstimateCorrection::at(int quantiser) const
{
    if (measured_[size_t(quantiser)] || !anyMeasured_) return ratio_[size_t(quantiser)];
    for (int distance = 1;; ++distance) {
        const int below = quantiser - distance, above = quantiser + distance;
        const bool hasBelow = below >= kMinQuantiser && measured_[size_t(below)];
        const bool hasAbove = above <= kMaxQuantiser && measured_[size_t(above)];
        if (hasBelow && hasAbove) return std::sqrt(ratio_[size_t(below)] * ratio_[size_t(above)]);
        if (hasBelow) return ratio_[size_t(below)];
        if (hasAbove) return ratio_[size_t(above)];
    }
}

void EstimateCorrection::measure(int quantiser, double measuredBits, double estimatedBits)
{
    if (!(measuredBits > 0) || !(estimatedBits > 0)) return;
    ratio_[size_t(quantiser)] = std::min(4.0, std::max(0.25, measuredBits / estimatedBits));
    measured_[size_t(quantiser)] = true;
    anyMeasured_ = true;
}

void EstimateCorrection::forget()
{
    *this = EstimateCorrection();
}

double PictureChange::moved(const std::vector<RowStatistics>& rows, const BitEstimator& estimator) const
{
    if (rows.size() != estimates_.size()) return 1;
    double moved = 0, total = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const double now = estimator.bits(rows[r], quantisers_[r]), before = estimates_[r];
        moved += std::fabs(now - before);
        total += std::max(now, before);
    }
    return total > 0 ? moved / total : 0;
}

bool PictureChange::isNewPicture(const std::vector<RowStatistics>& rows, const BitEstimator& estimator) const
{
    return moved(rows, estimator) > kNewPictureShare;
}

void PictureChange::remember(const std::vector<int>& quantisers, const std::vector<double>& estimates)
{
    quantisers_ = quantisers;
    estimates_ = estimates;
}

void PlanRows(const std::vector<RowStatistics>& rows, const BitEstimator& estimator,
              const EstimateCorrection& correction, double budgetBits, std::vector<int>* quantisers)
{
    const size_t count = rows.size();
    auto rowBits = [&](size_t r, int quantiser) {
        return estimator.bits(rows[r], quantiser) * correction.at(quantiser);
    };
    auto totalAt = [&](int quantiser) {
        double total = 0;
        for (size_t r = 0; r < count; ++r) total += rowBits(r, quantiser);
        return total;
    };
    // The finest quantiser whose total fits: the totals fall as it rises.
    int chosen = kMinQuantiser;
    if (totalAt(kMinQuantiser) > budgetBits) {
        int fits = kMaxQuantiser, over = kMinQuantiser;
        while (fits - over > 1) {
            const int middle = (fits + over) / 2;
            if (totalAt(middle) <= budgetBits)
                fits = middle;
            else
                over = middle;
        }
        chosen = fits;
    }
    quantisers->assign(count, chosen);
    if (chosen == kMinQuantiser) return;
    // The spare bits give rows one step finer, spread evenly: each row takes
    // its share of the spare, and is refined once the shares add up to its
    // extra bits.
    std::vector<double> base(count), extra(count);
    double total = 0, extraTotal = 0;
    for (size_t r = 0; r < count; ++r) {
        base[r] = rowBits(r, chosen);
        extra[r] = std::max(0.0, rowBits(r, chosen - 1) - base[r]);
        total += base[r];
        extraTotal += extra[r];
    }
    const double spare = budgetBits - total;
    if (spare <= 0 || extraTotal <= 0) return;
    const double share = std::min(1.0, spare / extraTotal);
    double owed = 0;
    for (size_t r = 0; r < count; ++r) {
        owed += share * extra[r];
        if (owed >= extra[r] && total + extra[r] <= budgetBits) {
            owed -= extra[r];
            total += extra[r];
            (*quantisers)[r] = chosen - 1;
        }
    }
}

}  // namespace dnxhd
}  // namespace platform
