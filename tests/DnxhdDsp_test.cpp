// The DNxHD kernels: the scalar reference against independent models (the
// studio-range formulas, the DCT in double precision, the level whose
// reconstruction by a VC-3 decoder is nearest), and every vector level
// against the reference bit for bit, also on buffers flush against
// inaccessible pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/Dnxhd/DnxhdColour.h"
#include "platform/Dnxhd/DnxhdDsp.h"
#include "platform/Dnxhd/DnxhdEntropy.h"
#include "platform/Dnxhd/DnxhdQuantiser.h"
#include "platform/Dnxhd/DnxhdTables.h"
#include "tests/TestSupport.h"

namespace {

using platform::CpuLevel;
using platform::dnxhd::ColourMatrix;
using platform::dnxhd::CompressionInfo;
using platform::dnxhd::DnxhdDsp;
using platform::dnxhd::DnxhdDspFor;
using platform::dnxhd::kMagnitudeBins;
using platform::dnxhd::MagnitudeCounts;
using platform::dnxhd::QuantTable;

// Every expected value in the level tests comes from this table. The pointer is dereferenced
// unchecked, which relies on the scalar level having kernels on every machine; the last test in
// the file asserts just that.
const DnxhdDsp& Reference()
{
    return *DnxhdDspFor(CpuLevel::Scalar);
}

// The lookup result is dereferenced unchecked, so pass only IDs the tables know. The tests use
// 1237 and 1252.
const CompressionInfo& Id(uint32_t compressionID)
{
    return *platform::dnxhd::InfoOfCompressionID(compressionID);
}

// Default matrix of Convert. The model tests compare its output with Bt709Studio, so it has to
// stay the BT.709 one.
const ColourMatrix kBt709 = platform::dnxhd::StudioMatrixOfCode(1);

// Random B, G, R bytes with 0 and 255 frequent.
std::vector<uint8_t> RandomBgr(int width, std::mt19937& random)
{
    std::vector<uint8_t> bgr(size_t(width) * 3);
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& value : bgr) {
        // The kind is drawn per byte, not per pixel, so a pixel can mix a 0 in one channel with a
        // 255 in another. About a sixth of the bytes are forced to 0, a sixth to 255, and the rest
        // are uniform.
        const int k = kind(random);
        value = uint8_t(k == 0 ? 0 : k == 1 ? 255 : byte(random));
    }
    return bgr;
}

// ------------------------------------------------------------ the colour pass

struct Rows {
    // The declaration order matters: cr takes its size from y.size(), so y must be initialised
    // first. The fill 0x5EED is 24301, far above any 10-bit sample and not a multiple of 4, so an
    // element the reference leaves unwritten fails the model's check.
    std::vector<int16_t> y, cb, cr;
    explicit Rows(int paddedWidth)
        : y(size_t(paddedWidth), 0x5EED), cb(size_t(paddedWidth / 2), 0x5EED), cr(y.size() / 2, 0x5EED)
    {
    }
    bool operator==(const Rows& other) const { return y == other.y && cb == other.cb && cr == other.cr; }
};

// Runs one row through a kernel table into fresh buffers. paddedWidth must be even, since each
// chroma row holds half as many samples, and at least width; the kernel itself fills the samples
// from width to paddedWidth.
Rows Convert(const DnxhdDsp& dsp, const std::vector<uint8_t>& bgr, int width, int paddedWidth,
             const ColourMatrix& matrix = kBt709)
{
    Rows rows(paddedWidth);
    dsp.bgrToYuv422(bgr.data(), width, paddedWidth, matrix, rows.y.data(), rows.cb.data(), rows.cr.data());
    return rows;
}

// BT.709 at studio range, in 8-bit units, unrounded.
struct Exact {
    double y, cb, cr;
};

Exact Bt709Studio(int r, int g, int b)
{
    // The green weight is what the other two leave of 1, so a grey has ey equal to its own level
    // and both chroma differences vanish. Pure blue gives ey = 0.0722, hence Y' = 16 + 15.81 =
    // 31.81, Cb = 240 and Cr = 117.73, which round to the 32, 240 and 118 of the table of colours
    // below.
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double ey = (kr * r + kg * g + kb * b) / 255;
    return {16 + 219 * ey, 128 + 224 * (b / 255.0 - ey) / (2 * (1 - kb)),
            128 + 224 * (r / 255.0 - ey) / (2 * (1 - kr))};
}

// A sample in 10-bit units that is `exact` (8-bit units) rounded to a whole
// 8-bit value; within `slack` of a tie either neighbour (the kernels' fixed
// point).
::testing::AssertionResult RoundsTo(double exact, int sample, double slack = 0.01)
{
    // Ten-bit samples here are 8-bit values times four, so a remainder means the kernel rounded at
    // the wrong scale.
    if (sample % 4 != 0) return ::testing::AssertionFailure() << sample << " is not a whole 8-bit value";
    const double distance = std::fabs(sample / 4.0 - exact);
    const double fraction = exact - std::floor(exact);
    // Plain rounding passes on the first condition. Near a tie the second also admits the farther
    // neighbour: for exact = 100.495 and slack 0.01, sample 400 is 0.495 away and 404 is 0.505
    // away, and both pass. For 100.48 only 400 does.
    if (distance < 0.5 || (std::fabs(fraction - 0.5) < slack && distance < 0.5 + slack))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sample / 4.0 << " for " << exact;
}

// The row extended by its first and last pixels. A pair's Y' a tenth of the
// way from the formula's difference towards their channels' mean
// difference (at studio range), each Y' moving half of that and at most a
// quarter step; a chroma sample the (-1, 129, 129, -1) / 256 weighting of
// the exact chroma around its pair.
void ExpectRowMatchesModel(const std::vector<uint8_t>& bgr, int width, int paddedWidth, const Rows& rows)
{
    // Clamping the index is the model's whole treatment of the edges: x = -1 reads the first
    // pixel, and any x from width on reads the last, so padding and the chroma filter's outer taps
    // need no cases of their own.
    auto pixelAt = [&](int x) { return &bgr[3 * size_t(std::clamp(x, 0, width - 1))]; };
    auto exactAt = [&](int x) {
        const uint8_t* p = pixelAt(x);
        return Bt709Studio(p[2], p[1], p[0]);
    };
    for (int k = 0; k < paddedWidth / 2; ++k) {
        const uint8_t* p0 = pixelAt(2 * k);
        const uint8_t* p1 = pixelAt(2 * k + 1);
        // The mean of the three channel differences, scaled by 219 / 255 to be comparable with a
        // difference of two studio-range Y' values. The bytes are stored B, G, R, but the mean is
        // the same in any order.
        const double channelsMean = (p1[0] - p0[0] + p1[1] - p0[1] + p1[2] - p0[2]) / 3.0 * 219 / 255;
        const Exact a = exactAt(2 * k), b = exactAt(2 * k + 1);
        // The first Y' goes down and the second up by the same amount, so the pair's sum is kept
        // while its difference changes by twice the move. Black then blue: the mean is 73 and the
        // Y' difference 15.81, so 0.05 * 57.19 = 2.86 is cut to 0.25, and the models become 15.75
        // and 32.06.
        const double move = std::clamp(0.05 * (channelsMean - (b.y - a.y)), -0.25, 0.25);
        ASSERT_TRUE(RoundsTo(a.y - move, rows.y[size_t(2 * k)], 0.02)) << "Y' at " << 2 * k << " of " << width;
        ASSERT_TRUE(RoundsTo(b.y + move, rows.y[size_t(2 * k + 1)], 0.02)) << "Y' at " << 2 * k + 1 << " of " << width;
        const Exact before = exactAt(2 * k - 1), after = exactAt(2 * k + 2);
        // The weights add up to 256, so constant chroma passes unchanged. The outer taps are the
        // pixels just before and just after the pair, which the clamp turns into the pair's own
        // pixels at the row's ends.
        const double cb = (129 * (a.cb + b.cb) - before.cb - after.cb) / 256;
        const double cr = (129 * (a.cr + b.cr) - before.cr - after.cr) / 256;
        ASSERT_TRUE(RoundsTo(cb, rows.cb[size_t(k)])) << "Cb at " << k << " of " << width;
        ASSERT_TRUE(RoundsTo(cr, rows.cr[size_t(k)])) << "Cr at " << k << " of " << width;
    }
}

TEST(DnxhdColourReference, RowsRoundLikeTheBt709FormulasAtEveryWidth)
{
    std::mt19937 random(709);
    for (int width = 1; width <= 70; ++width) {
        for (int extra : {0, 16}) {
            // The width rounded up to a multiple of 16, and then one whole step more. Width 17
            // gives 32 and 48, so the second case has padding that starts well past the last
            // pixel's group.
            const int paddedWidth = (width + 15) / 16 * 16 + extra;
            const std::vector<uint8_t> bgr = RandomBgr(width, random);
            ExpectRowMatchesModel(bgr, width, paddedWidth, Convert(Reference(), bgr, width, paddedWidth));
            // An ASSERT in the helper returns from the helper alone; without this check the loops
            // would run on and report every later width too.
            if (HasFailure()) return;
        }
    }
}

TEST(DnxhdColourReference, RangeEndsAndGreysAreExact)
{
    struct Case {
        const char* name;
        uint8_t r, g, b;
        int y, cb, cr;  // 8-bit
    };
    const Case cases[] = {{"black", 0, 0, 0, 16, 128, 128},       {"white", 255, 255, 255, 235, 128, 128},
                          {"grey", 128, 128, 128, 126, 128, 128}, {"blue", 0, 0, 255, 32, 240, 118},
                          {"red", 255, 0, 0, 63, 102, 240},       {"cyan", 0, 255, 255, 188, 154, 16},
                          {"yellow", 255, 255, 0, 219, 16, 138}};
    for (const Case& c : cases) {
        // One pixel padded to 16 makes eight chroma samples, so index 7 is the last and consists
        // of padding only.
        const Rows rows = Convert(Reference(), {c.b, c.g, c.r}, 1, 16);
        EXPECT_EQ(rows.y[0], 4 * c.y) << c.name;
        EXPECT_EQ(rows.cb[0], 4 * c.cb) << c.name;
        EXPECT_EQ(rows.cr[0], 4 * c.cr) << c.name;
        EXPECT_EQ(rows.cb[7], rows.cb[0]) << c.name << ": the padding repeats the last pixel";
        // A row of the colour, long enough for every kernel's steps.
        std::vector<uint8_t> row;
        for (int x = 0; x < 100; ++x) row.insert(row.end(), {c.b, c.g, c.r});
        // In a solid row the pair adjustment is zero and the chroma filter has unit gain, so each
        // sample, the twelve padded pixels included, must equal the colour's own value.
        const Rows solid = Convert(Reference(), row, 100, 112);
        EXPECT_TRUE(std::all_of(solid.y.begin(), solid.y.end(), [&](int16_t v) { return v == 4 * c.y; })) << c.name;
        EXPECT_TRUE(std::all_of(solid.cb.begin(), solid.cb.end(), [&](int16_t v) { return v == 4 * c.cb; })) << c.name;
        EXPECT_TRUE(std::all_of(solid.cr.begin(), solid.cr.end(), [&](int16_t v) { return v == 4 * c.cr; })) << c.name;
    }
    // Greys among greys: each its own Y' and the chroma midpoint, however
    // they change from pixel to pixel.
    std::vector<uint8_t> greys;
    // The row runs 0, 254, 2, 252 and so on, so neighbours differ strongly at its start and little
    // near its middle.
    for (int x = 0; x < 256; ++x) {
        const uint8_t v = uint8_t(x % 2 == 0 ? x : 255 - x);
        greys.insert(greys.end(), {v, v, v});
    }
    // Between two greys the channels' mean difference equals the Y' difference, so the pair
    // adjustment is zero. That is why the loop below can compare with the plain formula, and why
    // chroma must be exactly 4 * 128 = 512.
    const Rows rows = Convert(Reference(), greys, 256, 256);
    for (int x = 0; x < 256; ++x)
        ASSERT_TRUE(RoundsTo(Bt709Studio(greys[3 * size_t(x)], greys[3 * size_t(x)], greys[3 * size_t(x)]).y,
                             rows.y[size_t(x)]))
            << "grey at " << x;
    EXPECT_TRUE(std::all_of(rows.cb.begin(), rows.cb.end(), [](int16_t v) { return v == 512; }));
    EXPECT_TRUE(std::all_of(rows.cr.begin(), rows.cr.end(), [](int16_t v) { return v == 512; }));
}

// ------------------------------------------------------------ the DCT

std::vector<double> ExactDct(const int16_t* block)
{
    std::vector<double> out(64);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            // The sum is taken directly over all 64 samples for each coefficient, slow but free of
            // the shortcuts a fast transform takes. Both the input and the output are in row
            // order, with v the vertical frequency.
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += block[y * 8 + x] * std::cos((2 * y + 1) * v * M_PI / 16) *
                           std::cos((2 * x + 1) * u * M_PI / 16);
            // The scale makes the transform orthonormal: the square root of 1/8 for a zero
            // frequency and 1/2 for the others. A flat block of value s then has DC = 64 * s / 8 =
            // 8 * s, at most 8184 for samples up to 1023.
            out[size_t(v) * 8 + size_t(u)] =
                (v == 0 ? std::sqrt(0.125) : 0.5) * (u == 0 ? std::sqrt(0.125) : 0.5) * sum;
        }
    return out;
}

// Samples 0..1023: random, extreme, flat, and each basis function's sign
// pattern at full swing (its coefficient's largest value).
std::vector<std::vector<int16_t>> TestBlocks(std::mt19937& random, int count)
{
    // The result has count + 70 blocks: count random ones, six flat ones and one for each of the
    // 64 basis functions. The order is constant, which the callers that take neighbours as pairs
    // or fours rely on for mixing kinds only at the seams.
    std::vector<std::vector<int16_t>> blocks;
    std::uniform_int_distribution<int> sample(0, 1023);
    std::uniform_int_distribution<int> bit(0, 1);
    for (int k = 0; k < count; ++k) {
        std::vector<int16_t> block(64);
        // Odd blocks hold uniform samples, even ones only 0 and 1023, which give larger
        // intermediate sums than uniform noise usually does.
        for (int16_t& s : block) s = int16_t(k % 2 ? sample(random) : bit(random) ? 1023 : 0);
        blocks.push_back(block);
    }
    for (int16_t flat : {0, 1, 256, 512, 1020, 1023}) blocks.push_back(std::vector<int16_t>(64, flat));
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            // Samples are 1023 where the basis function is positive and 0 where it is negative, so
            // every product in that coefficient's sum has the favourable sign or is zero. For u =
            // v = 0 this is the all-1023 block with DC 8184.
            std::vector<int16_t> block(64);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    block[size_t(y) * 8 + size_t(x)] =
                        std::cos((2 * y + 1) * v * M_PI / 16) * std::cos((2 * x + 1) * u * M_PI / 16) >= 0 ? 1023 : 0;
            blocks.push_back(block);
        }
    return blocks;
}

// Within one of the exact DCT everywhere, its nearest integer nearly
// always: the error is a small part of the finest quantiser's step (four).
TEST(DnxhdDctReference, EveryCoefficientIsWithinOneOfTheExactDctAndRowsAreReadAtTheStride)
{
    std::mt19937 random(8);
    size_t coefficients = 0, nearest = 0;
    for (const std::vector<int16_t>& block : TestBlocks(random, 4000)) {
        // The block sits at column 3 of a plane 21 samples wide, surrounded by 0x7777 (30583). A
        // transform that assumed a stride of 8, or read beside the block, would take in the filler
        // and miss the bound by far.
        std::vector<int16_t> wide(8 * 21, 0x7777);
        for (int y = 0; y < 8; ++y) std::copy_n(&block[size_t(y) * 8], 8, &wide[size_t(y) * 21 + 3]);
        int16_t out[64];
        Reference().fdct8x8(&wide[3], 21, out);
        const std::vector<double> exact = ExactDct(block.data());
        for (int i = 0; i < 64; ++i) {
            ASSERT_LT(std::fabs(out[i] - exact[size_t(i)]), 1.0)
                << "coefficient " << i << ": " << out[i] << " for " << exact[size_t(i)];
            ++coefficients;
            // Adds 1 when the output is a nearest integer to the exact value. The share is checked
            // after the loop, because a bound of one alone would also pass a transform that rounds
            // badly everywhere.
            nearest += std::fabs(out[i] - exact[size_t(i)]) <= 0.5;
        }
    }
    EXPECT_GT(double(nearest), 0.9 * double(coefficients));
}

// A flat block: no AC, and a DC that codes as 8 times its 8-bit sample exactly.
TEST(DnxhdDctReference, AFlatBlockHasItsSampleAsItsCodedDcAndNoAc)
{
    for (int value = 0; value <= 1023; ++value) {
        const std::vector<int16_t> block(64, int16_t(value));
        int16_t out[64];
        Reference().fdct8x8(block.data(), 8, out);
        // The transform may be off by one on the DC, yet CodedDc must absorb that: for value 1 any
        // of 7, 8 or 9 has to code as 2, and for 1023 a coefficient of 8183 to 8185 has to code as
        // 2046.
        ASSERT_LE(std::abs(out[0] - 8 * value), 1) << value;
        ASSERT_EQ(platform::dnxhd::CodedDc(out[0]), 2 * value) << value;  // 8 times the 8-bit sample, value / 4
        ASSERT_TRUE(std::all_of(out + 1, out + 64, [](int16_t c) { return c == 0; })) << value;
    }
}

// ------------------------------------------------------------ quantisation

// What a VC-3 decoder makes of AC level `level` at scan weight `w` and
// quantiser `q`, in 10-bit units (four times the 8-bit reconstruction).
int Reconstruction(int level, int w, int q)
{
    // Level zero is a case of its own, since the formula's half step would turn it into a nonzero
    // value.
    if (level == 0) return 0;
    // Successive levels lie 2 * s / 64 apart in 8-bit units, about s / 8 in 10-bit ones. With w =
    // 32 and q = 4, s is 128, and level 2 gives (5 * 128 + 64) >> 6 = 11, returned as 44. The
    // shift comes before the factor 4, so results are multiples of four.
    const int s = q * w;
    return 4 * (((2 * level + 1) * s + s / 2 + (w == 32 ? 0 : 32)) >> 6);
}

// The level the reference should give a magnitude: the one whose
// reconstruction is nearest (the larger on a tie), but zero below the dead
// zone's share of the first level's reconstruction.
int ModelLevel(int magnitude, int w, int q)
{
    // The dead zone is decided first and separately, so a magnitude below it gives zero however
    // near level 1 is; every magnitude past it gets at least level 1.
    if (magnitude < platform::dnxhd::kZeroThreshold * Reconstruction(1, w, q)) return 0;
    // Levels are about s / 8 apart in 10-bit units; none above kMaxLevel.
    const int guess = std::min(magnitude * 8 / (q * w), platform::dnxhd::kMaxLevel);
    int best = 1;
    for (int level = std::max(1, guess - 4); level <= std::min(platform::dnxhd::kMaxLevel, guess + 4); ++level) {
        const int distance = std::abs(Reconstruction(level, w, q) - magnitude);
        const int bestDistance = std::abs(Reconstruction(best, w, q) - magnitude);
        // Levels rise in the loop, and an equal distance replaces the best. In the example above
        // level 24 reconstructs to 96 and level 25 to 100, both 2 away, so 25 wins.
        if (distance < bestDistance || (distance == bestDistance && level > best)) best = level;
    }
    return best;
}

// The two outputs use different orders: levels are in the coefficients' row order, 64 for each
// block, while bit i of a block's mask refers to zigzag position i. Converting between them goes
// through kZigzag.
struct Quantised {
    std::vector<int16_t> levels;
    std::vector<uint64_t> masks;
};

// The number of blocks follows from the size, which must be a multiple of 64. Both outputs start
// with arbitrary nonzero patterns, so a kernel that skips an element, such as the DC level that
// must become 0, cannot pass by finding zeros there.
Quantised QuantiseWith(const DnxhdDsp& dsp, const std::vector<int16_t>& coefficients, const QuantTable& table)
{
    const int blocks = int(coefficients.size() / 64);
    Quantised out{std::vector<int16_t>(coefficients.size(), 0x5555), std::vector<uint64_t>(size_t(blocks), 0x1234)};
    dsp.quantise(coefficients.data(), blocks, table, out.levels.data(), out.masks.data());
    return out;
}

// Every magnitude the DCT of 10-bit samples reaches, with both signs, at
// every position of both IDs' weights, at quantisers from the finest to
// the coarsest.
TEST(DnxhdQuantiseReference, EveryLevelHasTheNearestReconstruction)
{
    for (uint32_t id : {1237u, 1252u}) {
        const CompressionInfo& info = Id(id);
        for (const uint8_t* weights : {info.lumaWeights, info.chromaWeights}) {
            for (int q : {1, 2, 3, 4, 7, 16, 45, 200, 1024}) {
                QuantTable table;
                platform::dnxhd::MakeQuantTable(weights, q, &table);
                // One block for each magnitude 0 to 8199, which passes the largest coefficient of
                // 10-bit samples, 8 * 1023 = 8184. Every coefficient of block m has magnitude m,
                // positive at even positions and negative at odd ones.
                std::vector<int16_t> coefficients(size_t(8200) * 64);
                for (size_t k = 0; k < coefficients.size(); ++k)
                    coefficients[k] = int16_t(k % 2 ? -int(k / 64) : int(k / 64));
                const Quantised out = QuantiseWith(Reference(), coefficients, table);
                for (size_t k = 0; k < coefficients.size(); ++k) {
                    const int p = int(k % 64);
                    if (p == 0) {
                        ASSERT_EQ(out.levels[k], 0) << "the DC is coded apart";
                        continue;
                    }
                    // The weights are listed in scan order but p is a row-order position, so the
                    // scan index is searched for. The search ends because kZigzag holds every
                    // position from 0 to 63.
                    int scan = 0;
                    while (platform::dnxhd::kZigzag[scan] != p) ++scan;
                    const int c = coefficients[k];
                    const int expected = ModelLevel(std::abs(c), weights[scan], q);
                    // The model works on magnitudes alone, so this also requires quantisation to
                    // be symmetric about zero.
                    ASSERT_EQ(out.levels[k], c < 0 ? -expected : expected)
                        << "ID " << id << " q " << q << " weight " << int(weights[scan]) << " coefficient " << c;
                }
            }
        }
    }
}

TEST(DnxhdQuantiseReference, TheMaskMarksTheNonzeroAcLevels)
{
    std::mt19937 random(37);
    std::uniform_int_distribution<int> kind(0, 3), any(-8000, 8000), small(-200, 200);
    std::vector<int16_t> coefficients(64 * 9);
    // The kind is drawn a second time when the first draw is not 0. That gives a quarter large
    // values, three sixteenths small ones, which may fall in the dead zone, and the rest zeros, so
    // masks have gaps as well as runs.
    for (int16_t& c : coefficients)
        c = int16_t(kind(random) == 0 ? any(random) : kind(random) == 1 ? small(random) : 0);
    QuantTable table;
    platform::dnxhd::MakeQuantTable(Id(1237).lumaWeights, 3, &table);
    const Quantised out = QuantiseWith(Reference(), coefficients, table);
    // Bit i of a block's mask for its level at zigzag position i.
    for (size_t block = 0; block < out.masks.size(); ++block)
        for (int i = 0; i < 64; ++i) {
            const uint64_t bit = (out.masks[block] >> i) & 1;
            const int16_t level = out.levels[64 * block + platform::dnxhd::kZigzag[i]];
            // Bit 0 must stay clear even when the block's DC coefficient is large, as the DC is
            // not coded through the mask.
            EXPECT_EQ(bit, i != 0 && level != 0 ? 1u : 0u) << "block " << block << ", scan position " << i;
        }
}

// ------------------------------------------------------------ magnitude counts

TEST(DnxhdMagnitudeReference, BinsAreEighthOctavesAndEveryAcCoefficientIsCountedOnce)
{
    // Below 64 each value has its own bin; above, each doubling is split into eight. For v = 100,
    // e is 6 and 100 / 8 floors to 12, so the bin is 64 + 0 + 12 - 8 = 68; v = 128 starts the next
    // octave at bin 72. Values beyond the last bin are gathered in it.
    for (uint32_t v = 0; v < (1u << 20); ++v) {
        int expected = int(v);
        if (v >= 64) {
            const int e = int(std::floor(std::log2(double(v))));
            expected =
                std::min(kMagnitudeBins - 1, 64 + 8 * (e - 6) + int(std::floor(std::ldexp(double(v), 3 - e))) - 8);
        }
        ASSERT_EQ(platform::dnxhd::MagnitudeBinOf(v), expected) << v;
    }
    std::mt19937 random(80);
    std::uniform_int_distribution<int> coefficient(-32768, 32767);
    std::vector<int16_t> coefficients(64 * 5);
    for (int16_t& c : coefficients) c = int16_t(coefficient(random));
    uint16_t factors[64];
    platform::dnxhd::MakeMagnitudeFactors(Id(1252).chromaWeights, factors);
    std::vector<uint32_t> expected(kMagnitudeBins, 0);
    for (size_t k = 0; k < coefficients.size(); ++k) {
        if (k % 64 == 0) continue;
        // Widening to int before abs matters for -32768, whose magnitude 32768 does not fit in 16
        // bits. The product with a 16-bit factor still fits: 32768 * 65535 is below 2^32.
        const uint32_t magnitude = uint32_t(std::abs(int(coefficients[k])));
        ++expected[size_t(platform::dnxhd::MagnitudeBinOf((magnitude * factors[k % 64]) >> 10))];
    }
    // The kernel adds to the counts, so they have to start at zero here. A bin's count is the sum
    // of its four parts; how a kernel spreads its increments over the parts is not checked.
    MagnitudeCounts counts = {};
    Reference().countMagnitudes(coefficients.data(), 5, factors, &counts);
    for (int bin = 0; bin < kMagnitudeBins; ++bin)
        EXPECT_EQ(counts.part[0][bin] + counts.part[1][bin] + counts.part[2][bin] + counts.part[3][bin],
                  expected[size_t(bin)])
            << bin;
}

// ------------------------------------------------------------ the coder

// Rows of macroblocks with every kind of block: empty, full, the largest
// levels of both signs, the longest runs, DCs that jump across categories;
// the fast coder writes the bits of the one that reads like the bitstream.
TEST(DnxhdCoder, FastCoderWritesTheReferenceBits)
{
    using platform::dnxhd::kBlocksPerMacroblock;
    using platform::dnxhd::kMaxLevel;
    std::mt19937 random(19);
    std::uniform_int_distribution<int> kind(0, 5), any(-kMaxLevel, kMaxLevel), small(-3, 3), dc(0, 2047);
    for (uint32_t id : {1237u, 1252u}) {
        const platform::dnxhd::MacroblockCoder coder(Id(id));
        for (int row = 0; row < 40; ++row) {
            std::vector<uint8_t> fastBytes(1 << 16), referenceBytes(1 << 16);
            platform::dnxhd::RowBitWriter fast(fastBytes.data(), fastBytes.size());
            platform::dnxhd::RowBitWriter reference(referenceBytes.data(), referenceBytes.size());
            // Predictors carry the DC state from one macroblock to the next within a row, and each
            // coder has its own set. A coder that updates its state wrongly therefore shows up in
            // the bits of a later macroblock even if the current one matches.
            platform::dnxhd::DcPredictors fastPredictors, referencePredictors;
            for (int mb = 0; mb < 12; ++mb) {
                int16_t levels[kBlocksPerMacroblock * 64] = {};
                uint64_t masks[kBlocksPerMacroblock] = {};
                int dcs[kBlocksPerMacroblock];
                for (int block = 0; block < kBlocksPerMacroblock; ++block) {
                    const int k = kind(random);
                    // The two forced ends make neighbouring DCs differ by as much as 2047 in
                    // either direction, which uniform values would rarely do.
                    dcs[block] = k == 0 ? 0 : k == 1 ? 2047 : dc(random);
                    for (int p = 1; p < 64; ++p) {
                        // Kind 2 leaves the block without AC levels. Kind 3 fills it with the
                        // largest level, the sign alternating from one position to the next. Kind
                        // 4 has a level at the last position alone, after a run of 62 zeros. The
                        // other kinds mix about a third large levels with small ones, some of them
                        // zero.
                        const int level = k == 2   ? 0
                                          : k == 3 ? ((p * 7 + block) % 2 ? kMaxLevel : -kMaxLevel)
                                          : k == 4 ? (p == 63 ? any(random) : 0)
                                                   : (random() % 3 == 0 ? any(random) : small(random));
                        // The level goes to its row-order place and its bit to its scan place, the
                        // same contract that quantise fulfils. The DC place of levels stays zero,
                        // since DCs travel in dcs.
                        levels[64 * block + platform::dnxhd::kZigzag[p]] = int16_t(level);
                        if (level != 0) masks[block] |= uint64_t(1) << p;  // by scan position
                    }
                }
                const platform::dnxhd::MacroblockLevels macroblock{levels, dcs, masks};
                const int quantiser = 1 + int(random() % 1024);
                coder.encode(fast, quantiser, macroblock, &fastPredictors);
                platform::dnxhd::reference::EncodeMacroblock(reference, Id(id), quantiser, macroblock,
                                                             &referencePredictors);
            }
            // Only whole words reach the buffer, so both writers must be padded before their bytes
            // are compared; otherwise the last bits of the row would still be pending.
            fast.padToWord();
            reference.padToWord();
            ASSERT_FALSE(reference.overflowed());
            // Equal lengths are required first, since the byte comparison below covers only the
            // reference's length and would miss extra words from the fast coder.
            ASSERT_EQ(fast.bitCount(), reference.bitCount()) << id << ", row " << row;
            ASSERT_TRUE(std::equal(referenceBytes.begin(), referenceBytes.begin() + ptrdiff_t(reference.byteCount()),
                                   fastBytes.begin()))
                << id << ", row " << row;
        }
    }
}

// The writer stores codes of every length most significant bit first, in
// whole words only; a row longer than its buffer counts on, overwrites
// only the buffer's last word and says it overflowed; a copy writes on
// where the original stopped.
TEST(DnxhdBitWriter, StoresWholeWordsAndOverflowsInsideItsBuffer)
{
    std::mt19937 random(23);
    // Capacities 0 and 3 hold no whole word, 4 holds exactly one, and 64 and 66 both hold sixteen,
    // the last with two bytes that cannot be used.
    for (size_t capacity : {size_t(0), size_t(3), size_t(4), size_t(64), size_t(66)}) {
        for (int codes : {0, 1, 15, 16, 17, 40}) {
            // The codes, and their bits one by one.
            std::vector<uint32_t> values, lengths;
            std::vector<bool> expected;
            for (int k = 0; k < codes; ++k) {
                const int length = 1 + int(random() % 32);
                // The length is 1 to 32, so the shift stays within 0 to 31 and the value has no
                // bits above its length.
                const uint32_t value = uint32_t(random()) >> (32 - length);
                values.push_back(value);
                lengths.push_back(uint32_t(length));
                for (int bit = length - 1; bit >= 0; --bit) expected.push_back((value >> bit) & 1);
            }
            // Eight marker bytes lie on each side of the buffer, so a store outside it is noticed
            // without leaving the allocation.
            std::vector<uint8_t> memory(capacity + 16, 0xA5);
            uint8_t* buffer = memory.data() + 8;
            platform::dnxhd::RowBitWriter first(buffer, capacity);
            for (int k = 0; k < codes / 2; ++k) first.put(values[size_t(k)], int(lengths[size_t(k)]));
            // The copy is taken after half the codes, usually in the middle of a word, so it must
            // bring along the pending bits as well as the position. With one code the first half
            // is empty and the copy writes everything.
            platform::dnxhd::RowBitWriter writer = first;  // goes on from there
            for (int k = codes / 2; k < codes; ++k) writer.put(values[size_t(k)], int(lengths[size_t(k)]));
            EXPECT_EQ(writer.bitCount(), expected.size());
            writer.padToWord();
            // Bits rounded up to words: 33 bits need 2 words, so the padded count is 64. That is 8
            // bytes, which overflows a capacity of 4 and makes byteCount 0. No codes need no
            // words, so even capacity 0 does not overflow then.
            const size_t words = (expected.size() + 31) / 32;
            EXPECT_EQ(writer.bitCount(), 32 * words);
            const bool overflows = 4 * words > capacity;
            ASSERT_EQ(writer.overflowed(), overflows) << capacity << " bytes, " << codes << " codes";
            EXPECT_EQ(writer.byteCount(), overflows ? 0u : 4 * words);
            // Checked before the overflowing cases are skipped, because those are the ones in
            // which a store could land past the end.
            for (size_t k = 0; k < 8; ++k) {
                EXPECT_EQ(memory[k], 0xA5) << "before the buffer";
                EXPECT_EQ(memory[8 + capacity + k], 0xA5) << "after the buffer";
            }
            if (overflows) continue;
            for (size_t bit = 0; bit < expected.size(); ++bit)
                ASSERT_EQ(((buffer[bit / 8] >> (7 - bit % 8)) & 1) != 0, expected[bit]) << "bit " << bit;
            for (size_t bit = expected.size(); bit < 32 * words; ++bit)
                ASSERT_EQ((buffer[bit / 8] >> (7 - bit % 8)) & 1, 0) << "padding bit " << bit;
        }
    }
}

// ------------------------------------------------------------ each level against the reference

class DnxhdDspLevel : public ::testing::TestWithParam<CpuLevel> {
protected:
    // Fetches the kernels for the level and skips the test when there are none, or when the level
    // only repeats the one below. A skip here keeps the test body from running, so the bodies use
    // dsp_ without a null check.
    void SetUp() override
    {
        dsp_ = DnxhdDspFor(GetParam());
        if (!dsp_) GTEST_SKIP() << platform::NameOf(GetParam()) << " is not available here";
        const CpuLevel level = GetParam();
        // The tables are compared by address: a level without kernels of its own shares its
        // predecessor's table. Scalar is excluded first, as it has no level below to ask for.
        if (level != CpuLevel::Scalar && dsp_ == DnxhdDspFor(CpuLevel(int(level) - 1)))
            GTEST_SKIP() << platform::NameOf(level) << " runs the " << dsp_->name << " kernels, tested at their level";
    }
    // Points to a kernel table this class does not own; set by SetUp before each test.
    const DnxhdDsp* dsp_ = nullptr;
};

// Names each instance by its level instead of its index. GoogleTest requires such names to be
// unique and to contain only letters, digits and underscores, which limits what NameOf may return.
std::string NameOfLevel(const ::testing::TestParamInfo<CpuLevel>& info)
{
    return platform::NameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(Levels, DnxhdDspLevel, ::testing::ValuesIn(platform::kCpuLevels), NameOfLevel);

// Each matrix the encoder has; every width to 70 and the IDs' own.
TEST_P(DnxhdDspLevel, ColourPassMatchesTheReference)
{
    std::mt19937 random(1920);
    std::vector<int> widths;
    for (int w = 1; w <= 70; ++w) widths.push_back(w);
    for (int w : {719, 1280, 1919, 1920}) widths.push_back(w);
    // And a matrix whose chroma rows do not sum to zero, which no code gives.
    ColourMatrix uneven = platform::dnxhd::StudioMatrixOfCode(1);
    // With these changes a grey no longer lands on the chroma midpoint. A vector kernel that saves
    // work by assuming the three chroma coefficients cancel would differ from the reference here
    // and nowhere else in this test.
    uneven.cb.g = int16_t(uneven.cb.g + 3);
    uneven.cr.r = int16_t(uneven.cr.r - 5);
    // The value -1 is no matrix code; it selects the uneven matrix above and marks it in the
    // failure message.
    for (int code : {1, 5, 7, 9, -1}) {
        const ColourMatrix matrix = code < 0 ? uneven : platform::dnxhd::StudioMatrixOfCode(code);
        for (int width : widths) {
            const int paddedWidth = (width + 15) / 16 * 16;
            const std::vector<uint8_t> bgr = RandomBgr(width, random);
            ASSERT_TRUE(Convert(*dsp_, bgr, width, paddedWidth, matrix) ==
                        Convert(Reference(), bgr, width, paddedWidth, matrix))
                << "matrix " << code << " width " << width;
        }
    }
    // Every colour: red and green by row, blue along it.
    std::vector<uint8_t> cube(256 * 3);
    // The same 256-pixel row is refilled for each of the 65536 red and green pairs, so all 2^24
    // colours pass through both kernels without a large buffer.
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                uint8_t* pixel = &cube[3 * size_t(b)];
                pixel[0] = uint8_t(b);
                pixel[1] = uint8_t(g);
                pixel[2] = uint8_t(r);
            }
            ASSERT_TRUE(Convert(*dsp_, cube, 256, 256) == Convert(Reference(), cube, 256, 256))
                << "red " << r << " green " << g;
        }
}

TEST_P(DnxhdDspLevel, DctMatchesTheReferenceBitForBit)
{
    std::mt19937 random(64);
    std::uniform_int_distribution<int> extra(0, 11);
    for (const std::vector<int16_t>& block : TestBlocks(random, 20000)) {
        // Strides run from 8, where the rows touch, to 19, where filler lies between them, so rows
        // are often at unaligned addresses.
        const int stride = 8 + extra(random);
        std::vector<int16_t> plane(size_t(stride) * 8, 0x7777);
        for (int y = 0; y < 8; ++y) std::copy_n(&block[size_t(y) * 8], 8, &plane[size_t(y) * stride]);
        int16_t expected[64], actual[64];
        Reference().fdct8x8(plane.data(), stride, expected);
        dsp_->fdct8x8(plane.data(), stride, actual);
        ASSERT_EQ(0, std::memcmp(expected, actual, sizeof expected)) << "stride " << stride;
    }
}

// A pair of blocks: side by side in one plane (the luma's pairs) or apart
// (Cb with Cr), each block as the single-block reference gives it.
TEST_P(DnxhdDspLevel, PairDctMatchesTheReferenceOfEachBlock)
{
    std::mt19937 random(128);
    std::uniform_int_distribution<int> extra(0, 11), gap(0, 40);
    const std::vector<std::vector<int16_t>> blocks = TestBlocks(random, 8000);
    for (size_t k = 0; k + 1 < blocks.size(); k += 2) {
        // At least 16, so that two blocks side by side do not overlap.
        const int stride = 16 + extra(random);
        // Every other pair is side by side. For the rest the second block starts past the first
        // one's eight rows, up to 40 samples further along, so a kernel cannot assume that the two
        // are adjacent or equally aligned.
        const int second = k % 4 == 0 ? 8 : 8 * stride + gap(random);  // beside, or below and along
        std::vector<int16_t> plane(size_t(second) + size_t(stride) * 8, 0x7777);
        for (int y = 0; y < 8; ++y) {
            std::copy_n(&blocks[k][size_t(y) * 8], 8, &plane[size_t(y) * stride]);
            std::copy_n(&blocks[k + 1][size_t(y) * 8], 8, &plane[size_t(second) + size_t(y) * stride]);
        }
        int16_t expected[128], actual[128];
        // The expected output is the two single transforms one after the other, which fixes the
        // pair kernel's layout: the first block at 0 to 63, the second at 64 to 127.
        Reference().fdct8x8(plane.data(), stride, expected);
        Reference().fdct8x8(plane.data() + second, stride, expected + 64);
        dsp_->fdct8x8Pair(plane.data(), plane.data() + second, stride, actual);
        ASSERT_EQ(0, std::memcmp(expected, actual, sizeof expected)) << "stride " << stride << ", second at " << second;
    }
}

// Pairs of flat blocks at every sample value, side by side and apart, and
// pairs flat but for one sample at each place: the same coefficients as
// the reference's transform of each block.
TEST_P(DnxhdDspLevel, PairDctOfFlatAndNearlyFlatBlocksMatchesTheReference)
{
    const int stride = 24;
    // Returns whether the pair kernel agrees for two flat blocks. changed picks one sample to
    // alter: -1 for none, 0 to 63 in the first block, 64 to 127 in the second.
    auto check = [&](int16_t firstValue, int16_t secondValue, int changed, int second) {
        std::vector<int16_t> plane(size_t(second) + size_t(stride) * 8, 0x7777);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                plane[size_t(y) * stride + size_t(x)] = firstValue;
                plane[size_t(second) + size_t(y) * stride + size_t(x)] = secondValue;
            }
        if (changed >= 0) {
            // For changed = 75 the remainder 11 gives row 1 and column 3, and 75 >= 64 adds the
            // second block's offset.
            const size_t at =
                size_t(changed % 64 / 8) * stride + size_t(changed % 8) + (changed >= 64 ? size_t(second) : 0);
            // The sample moves by one step, downwards at 1023 so that it stays within ten bits.
            // One step is the smallest departure from flat, the case that a test for flatness is
            // most likely to miss.
            plane[at] = int16_t(plane[at] == 1023 ? 1022 : plane[at] + 1);
        }
        int16_t expected[128], actual[128];
        Reference().fdct8x8(plane.data(), stride, expected);
        Reference().fdct8x8(plane.data() + second, stride, expected + 64);
        dsp_->fdct8x8Pair(plane.data(), plane.data() + second, stride, actual);
        return std::memcmp(expected, actual, sizeof expected) == 0;
    };
    for (int second : {8, 8 * stride + 3})
        for (int v = 0; v <= 1023; ++v) {
            ASSERT_TRUE(check(int16_t(v), int16_t(v), -1, second)) << v << ", second at " << second;
            // As 1023 is odd, v and 1023 - v are never equal: each block is flat but the pair is
            // not, so a shortcut for flat blocks has to treat the two values apart.
            ASSERT_TRUE(check(int16_t(v), int16_t(1023 - v), -1, second)) << v << ", second at " << second;
        }
    for (int second : {8, 8 * stride + 3})
        for (int changed = 0; changed < 128; ++changed)
            ASSERT_TRUE(check(512, 512, changed, second)) << "sample " << changed << ", second at " << second;
}

// Four blocks in a plane at `stride`: an upper pair at 0 and `second`, the
// lower pair eight rows below each; what the two-pair DCT writes to
// out[0..127] and out[256..383], the coefficients between left as they were.
struct TwoPairs {
    std::vector<int16_t> plane;
    int stride = 0;
    int second = 0;
    // Filled like the kernel's output in MatchedBy. The reference overwrites 0 to 127 and 256 to
    // 383, and the fill that remains from 128 to 255 is what an untouched gap looks like.
    std::vector<int16_t> expected = std::vector<int16_t>(384, 0x5555);

    // Builds the plane and computes the expected result at once, so the blocks are not needed
    // after construction. When the pairs are apart, secondAt must be at least 16 strides, because
    // the first column of blocks takes sixteen rows.
    TwoPairs(const std::vector<int16_t>* blocks[4], int planeStride, int secondAt)
        : plane(size_t(secondAt) + size_t(planeStride) * 16, 0x7777), stride(planeStride), second(secondAt)
    {
        const size_t places[4] = {0, size_t(second), size_t(8 * stride), size_t(second + 8 * stride)};
        // The order is upper first, upper second, lower first, lower second. The jump from 64 to
        // 256 leaves room for two more blocks in between, which in a macroblock of eight blocks
        // another call can fill.
        const size_t outputs[4] = {0, 64, 256, 320};
        for (int b = 0; b < 4; ++b) {
            for (int y = 0; y < 8; ++y)
                std::copy_n(&(*blocks[b])[size_t(y) * 8], 8, &plane[places[b] + size_t(y) * size_t(stride)]);
            Reference().fdct8x8(plane.data() + places[b], stride, expected.data() + outputs[b]);
        }
    }
    bool MatchedBy(const DnxhdDsp& dsp) const
    {
        std::vector<int16_t> actual(384, 0x5555);
        dsp.fdct8x8TwoPairs(plane.data(), plane.data() + second, stride, actual.data());
        // Compares all 384 values, so writing into the gap fails just as a wrong coefficient does.
        return actual == expected;
    }
};

// The macroblock's Y' (the pairs side by side) and its Cb and Cr (apart).
TEST_P(DnxhdDspLevel, TwoPairDctMatchesTheReferenceOfEachBlockAndLeavesTheBlocksBetween)
{
    std::mt19937 random(256);
    std::uniform_int_distribution<int> extra(0, 11), gap(0, 40);
    const std::vector<std::vector<int16_t>> blocks = TestBlocks(random, 8000);
    for (size_t k = 0; k + 3 < blocks.size(); k += 4) {
        const std::vector<int16_t>* four[4] = {&blocks[k], &blocks[k + 1], &blocks[k + 2], &blocks[k + 3]};
        const int stride = 16 + extra(random);
        // The distance is 16 strides here, not 8 as for a single pair; at 8 the second column
        // would lie on the first column's lower block.
        const int second = k % 8 == 0 ? 8 : 16 * stride + gap(random);
        ASSERT_TRUE(TwoPairs(four, stride, second).MatchedBy(*dsp_)) << "stride " << stride << ", second at " << second;
    }
}

// Four flat blocks at every sample value, side by side and apart, and four
// flat but for one sample at each place.
TEST_P(DnxhdDspLevel, TwoPairDctOfFlatAndNearlyFlatBlocksMatchesTheReference)
{
    const int stride = 24;
    for (int second : {8, 16 * stride + 3}) {
        for (int v = 0; v <= 1023; ++v) {
            // The mixed case has a different value in each block of a pair and in each of the
            // upper two and the lower first. For v = 1023 the four are 1023, 0, 511 and 0.
            const std::vector<int16_t> flat(64, int16_t(v)), other(64, int16_t(1023 - v)), third(64, int16_t(v / 2));
            const std::vector<int16_t>* same[4] = {&flat, &flat, &flat, &flat};
            const std::vector<int16_t>* mixed[4] = {&flat, &other, &third, &other};
            ASSERT_TRUE(TwoPairs(same, stride, second).MatchedBy(*dsp_)) << v << ", second at " << second;
            ASSERT_TRUE(TwoPairs(mixed, stride, second).MatchedBy(*dsp_)) << v << ", second at " << second;
        }
        const std::vector<int16_t> flat(64, 512);
        // One block at a time is nearly flat while the other three are exactly flat, so a shortcut
        // taken because some of the four are flat gives a wrong result here.
        for (int b = 0; b < 4; ++b)
            for (int changed = 0; changed < 64; ++changed) {
                std::vector<int16_t> nearly = flat;
                nearly[size_t(changed)] = 513;
                const std::vector<int16_t>* four[4] = {&flat, &flat, &flat, &flat};
                four[b] = &nearly;
                ASSERT_TRUE(TwoPairs(four, stride, second).MatchedBy(*dsp_))
                    << "block " << b << ", sample " << changed << ", second at " << second;
            }
    }
}

std::vector<int16_t> RandomCoefficients(int blocks, std::mt19937& random)
{
    std::vector<int16_t> coefficients(size_t(blocks) * 64);
    std::uniform_int_distribution<int> kind(0, 9), any(-32768, 32767), dct(-8184, 8184), small(-60, 60);
    for (int16_t& c : coefficients) {
        // Of ten kinds, one is -32768, one 32767, two are zero, three small, two within the
        // transform's range of 8 * 1023 = 8184 and one anything. The value -32768 matters most: it
        // has no 16-bit negation, so a vector absolute value can wrap where the scalar one does
        // not.
        const int k = kind(random);
        c = int16_t(k == 0   ? -32768
                    : k == 1 ? 32767
                    : k < 4  ? 0
                    : k < 7  ? small(random)
                    : k < 9  ? dct(random)
                             : any(random));
    }
    return coefficients;
}

TEST_P(DnxhdDspLevel, QuantisationMatchesTheReferenceAtEveryQuantiser)
{
    std::mt19937 random(38);
    // The quantiser takes every value up to 40, then goes on in steps of 37 (77, 114 and so on) to
    // keep the run short.
    for (uint32_t id : {1237u, 1252u})
        for (int q = 1; q <= platform::dnxhd::kMaxQuantiser; q += q < 40 ? 1 : 37) {
            QuantTable table;
            // Odd quantisers use the luma weights and even ones the chroma weights. The step of 37
            // is odd, so the two keep alternating above 40 as well.
            platform::dnxhd::MakeQuantTable(q % 2 ? Id(id).lumaWeights : Id(id).chromaWeights, q, &table);
            for (int blocks : {1, 2, 8}) {
                const std::vector<int16_t> coefficients = RandomCoefficients(blocks, random);
                const Quantised expected = QuantiseWith(Reference(), coefficients, table);
                const Quantised actual = QuantiseWith(*dsp_, coefficients, table);
                ASSERT_EQ(expected.levels, actual.levels) << "ID " << id << " q " << q << ", " << blocks << " blocks";
                ASSERT_EQ(expected.masks, actual.masks) << "ID " << id << " q " << q;
            }
        }
}

// Compares each bin's total over the four parts, not the parts themselves, since kernels may
// divide their increments differently and only the totals have a meaning.
bool SameCounts(const MagnitudeCounts& a, const MagnitudeCounts& b)
{
    for (int bin = 0; bin < kMagnitudeBins; ++bin) {
        const uint32_t sumA = a.part[0][bin] + a.part[1][bin] + a.part[2][bin] + a.part[3][bin];
        const uint32_t sumB = b.part[0][bin] + b.part[1][bin] + b.part[2][bin] + b.part[3][bin];
        if (sumA != sumB) return false;
    }
    return true;
}

TEST_P(DnxhdDspLevel, MagnitudeCountsMatchTheReference)
{
    std::mt19937 random(81);
    for (uint32_t id : {1237u, 1252u})
        for (int blocks = 1; blocks <= 12; ++blocks) {
            uint16_t factors[64];
            platform::dnxhd::MakeMagnitudeFactors(blocks % 2 ? Id(id).lumaWeights : Id(id).chromaWeights, factors);
            const std::vector<int16_t> coefficients = RandomCoefficients(blocks, random);
            MagnitudeCounts expected = {}, actual = {};
            // The same 5 is put in bin 3 of different parts, so the totals start equal. A kernel
            // that cleared a part, or stored instead of adding, would lose it.
            expected.part[1][3] = actual.part[2][3] = 5;  // counts add to what is there
            Reference().countMagnitudes(coefficients.data(), blocks, factors, &expected);
            dsp_->countMagnitudes(coefficients.data(), blocks, factors, &actual);
            ASSERT_TRUE(SameCounts(expected, actual)) << blocks << " blocks";
        }
}

// ------------------------------------------------------------ guard pages

// GuardedBuffer and Placement are tests/TestSupport.h's. Each kernel's
// input and outputs flush against a guard page; the results are checked
// too, so the placement itself is sound.
TEST_P(DnxhdDspLevel, ColourPassTouchesNothingOutsideItsRows)
{
    std::mt19937 random(4);
    // The widths lie on, just below and just above multiples of 16 and 32, where a vector loop
    // hands over to its tail.
    for (int width : {1, 2, 7, 15, 16, 17, 31, 32, 33, 47, 100, 1280, 1920}) {
        // The smaller padding only makes the width even: 17 gives 18 as well as 32. The kernel
        // must therefore stop at any even width, not just at multiples of 16.
        for (int paddedWidth : {width + (width & 1), (width + 15) / 16 * 16}) {
            // One placement catches accesses past the end, the other accesses before the start; a
            // single buffer cannot show both.
            for (Placement placement : {Placement::EndsAtGuard, Placement::StartsAfterGuard}) {
                const std::vector<uint8_t> bgr = RandomBgr(width, random);
                GuardedBuffer source(bgr, placement);
                GuardedBuffer y(size_t(paddedWidth) * 2, placement);
                GuardedBuffer cb(size_t(paddedWidth / 2) * 2, placement);
                GuardedBuffer cr(size_t(paddedWidth / 2) * 2, placement);
                ASSERT_NE(source.data(), nullptr);
                dsp_->bgrToYuv422(source.data(), width, paddedWidth, kBt709, y.As<int16_t>(), cb.As<int16_t>(),
                                  cr.As<int16_t>());
                const Rows expected = Convert(Reference(), bgr, width, paddedWidth);
                ASSERT_TRUE(std::equal(expected.y.begin(), expected.y.end(), y.As<int16_t>())) << width;
                ASSERT_TRUE(std::equal(expected.cb.begin(), expected.cb.end(), cb.As<int16_t>())) << width;
                ASSERT_TRUE(std::equal(expected.cr.begin(), expected.cr.end(), cr.As<int16_t>())) << width;
            }
        }
    }
}

TEST_P(DnxhdDspLevel, BlockKernelsTouchNothingOutsideTheirBlocks)
{
    std::mt19937 random(5);
    QuantTable table;
    platform::dnxhd::MakeQuantTable(Id(1237).chromaWeights, 2, &table);
    uint16_t factors[64];
    platform::dnxhd::MakeMagnitudeFactors(Id(1237).lumaWeights, factors);
    for (Placement placement : {Placement::EndsAtGuard, Placement::StartsAfterGuard}) {
        // A block of samples at stride 8, its last row the buffer's last bytes.
        std::vector<std::vector<int16_t>> blocks = TestBlocks(random, 3);
        // Input and output are exactly 64 samples each, so even a read that discards the extra
        // samples faults.
        for (const std::vector<int16_t>& block : blocks) {
            GuardedBuffer samples(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(block.data()),
                                                       reinterpret_cast<const uint8_t*>(block.data() + 64)),
                                  placement);
            GuardedBuffer out(64 * 2, placement);
            dsp_->fdct8x8(samples.As<int16_t>(), 8, out.As<int16_t>());
            int16_t expected[64];
            Reference().fdct8x8(block.data(), 8, expected);
            ASSERT_EQ(0, std::memcmp(expected, out.data(), sizeof expected));
        }
        // Two blocks side by side at stride 16, and their 128 coefficients.
        {
            // Stride 16 with the second block at 8 leaves no unused samples, so the last row of
            // the second block ends the buffer.
            std::vector<int16_t> pair(128);
            for (int y = 0; y < 8; ++y) {
                std::copy_n(&blocks[0][size_t(y) * 8], 8, &pair[size_t(y) * 16]);
                std::copy_n(&blocks[1][size_t(y) * 8], 8, &pair[size_t(y) * 16 + 8]);
            }
            GuardedBuffer samples(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(pair.data()),
                                                       reinterpret_cast<const uint8_t*>(pair.data() + 128)),
                                  placement);
            GuardedBuffer out(128 * 2, placement);
            dsp_->fdct8x8Pair(samples.As<int16_t>(), samples.As<int16_t>() + 8, 16, out.As<int16_t>());
            int16_t expected[128];
            Reference().fdct8x8(blocks[0].data(), 8, expected);
            Reference().fdct8x8(blocks[1].data(), 8, expected + 64);
            ASSERT_EQ(0, std::memcmp(expected, out.data(), sizeof expected));
        }
        // Four blocks at stride 16, the lower pair's last row the buffer's
        // last bytes, and the 384 coefficients of the two pairs' places.
        {
            // The four places take blocks 0, 1, 2 and again 0, as index 3 wraps round.
            std::vector<int16_t> quad(256);
            for (int y = 0; y < 16; ++y)
                for (int half = 0; half < 2; ++half)
                    std::copy_n(&blocks[size_t(y / 8 * 2 + half) % 3][size_t(y % 8) * 8], 8,
                                &quad[size_t(y) * 16 + size_t(half) * 8]);
            GuardedBuffer samples(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(quad.data()),
                                                       reinterpret_cast<const uint8_t*>(quad.data() + 256)),
                                  placement);
            // Bytes of 0x55 make 16-bit values of 0x5555, the fill of expected below, so the
            // untouched middle compares equal.
            GuardedBuffer out(384 * 2, placement, 0x55);
            dsp_->fdct8x8TwoPairs(samples.As<int16_t>(), samples.As<int16_t>() + 8, 16, out.As<int16_t>());
            std::vector<int16_t> expected(384, 0x5555);
            const size_t outputs[4] = {0, 64, 256, 320};
            // The lower pair starts 8 rows of 16, or 128 samples, after the upper one, and the
            // right-hand blocks 8 samples along.
            for (int b = 0; b < 4; ++b)
                Reference().fdct8x8(&quad[size_t(b / 2) * 128 + size_t(b % 2) * 8], 16, &expected[outputs[b]]);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.As<int16_t>()));
        }
        // Both odd and even counts, so a kernel that takes blocks in twos must not read or write a
        // partner for the last one.
        for (int count : {1, 2, 3}) {
            const std::vector<int16_t> coefficients = RandomCoefficients(count, random);
            GuardedBuffer in(
                std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(coefficients.data()),
                                     reinterpret_cast<const uint8_t*>(coefficients.data() + coefficients.size())),
                placement);
            GuardedBuffer levels(coefficients.size() * 2, placement);
            // One 64-bit mask for each block, eight bytes, with no room for a wider store.
            GuardedBuffer masks(size_t(count) * 8, placement);
            dsp_->quantise(in.As<int16_t>(), count, table, levels.As<int16_t>(), masks.As<uint64_t>());
            const Quantised expected = QuantiseWith(Reference(), coefficients, table);
            ASSERT_TRUE(std::equal(expected.levels.begin(), expected.levels.end(), levels.As<int16_t>()));
            ASSERT_TRUE(std::equal(expected.masks.begin(), expected.masks.end(), masks.As<uint64_t>()));
            MagnitudeCounts counted = {}, reference = {};
            dsp_->countMagnitudes(in.As<int16_t>(), count, factors, &counted);
            Reference().countMagnitudes(coefficients.data(), count, factors, &reference);
            ASSERT_TRUE(SameCounts(counted, reference));
        }
    }
}

TEST(DnxhdDspSelection, TheSelectedKernelsAreTheActiveLevels)
{
    // Compares addresses, not results: the selection must give the very table that the level tests
    // above exercise for the active level.
    EXPECT_EQ(&platform::dnxhd::SelectedDnxhdDsp(), DnxhdDspFor(platform::ActiveCpuLevel()));
    ASSERT_NE(DnxhdDspFor(CpuLevel::Scalar), nullptr);
}

}  // namespace
