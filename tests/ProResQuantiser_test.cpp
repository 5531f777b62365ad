// Whether a slice plane's blocks hold an AC level of a given size: the
// test that picks a full-chroma slice's rounding at the finest scale; how
// each position rounds at the finest scale with a ramp's slope kept and
// without; and which index a slice planned at Proxy's finest takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/ProRes/ProResQuantiser.h"
#include "platform/ProRes/ProResTables.h"

namespace {

using platform::prores::FinestStepChoice;
using platform::prores::HasLevelsOf;
using platform::prores::InfoOfProfile;
using platform::prores::KeepsSlope;
using platform::prores::kMaxQuantIndex;
using platform::prores::MakeQuantSteps;
using platform::prores::Profile;
using platform::prores::QuantiseCoefficient;
using platform::prores::QuantScaleOfIndex;
using platform::prores::QuantSteps;
using platform::prores::RoundSlopeAtTheMidpoint;
using platform::prores::RoundTowardsZero;

// Each case: one coefficient of the second of two blocks set (the rest zero
// but for large DCs); whether a level of 32 is there at scale 1 of the
// 4444 matrix (4 at low frequencies, up to 7 at the highest).
TEST(ProResQuantiser, FindsALevelOfTheGivenSizeAtItsOwnStepAndIgnoresTheDc)
{
    const uint8_t* matrix = InfoOfProfile(Profile::FourFourFourFour).chromaMatrix;
    QuantSteps steps;
    MakeQuantSteps(matrix, 1, &steps);
    const int last = 63;  // raster position of the highest frequency
    ASSERT_GT(matrix[last], matrix[1]);
    struct Case {
        int position;
        int value;
        bool found;
    };
    const Case cases[] = {
        {1, 32 * matrix[1], true},
        {1, -32 * matrix[1], true},
        {1, 32 * matrix[1] - 1, false},
        {1, -32 * matrix[1] + 1, false},
        {last, 32 * matrix[1], false},  // over the lowest step, under its own
        {last, 32 * matrix[last], true},
        {last, -32768, true},
        {8, 32767, true},
        {0, 32767, false},  // the DC is no AC level
    };
    for (const Case& c : cases) {
        std::vector<int16_t> blocks(2 * 64, 0);
        blocks[0] = 20000;
        blocks[64] = -20000;
        blocks[64 + size_t(c.position)] = int16_t(c.value);
        EXPECT_EQ(HasLevelsOf(blocks.data(), 2, steps, 32), c.found) << c.position << ": " << c.value;
        EXPECT_FALSE(HasLevelsOf(blocks.data(), 1, steps, 32)) << "the first block alone";
    }
}

// At scale 1 AC levels round towards zero, but for the lowest horizontal
// and vertical frequency (raster positions 1 and 8) where the slope is
// kept: they round up from three quarters of a step, as every position
// does at the coarser scales. Each case: HQ's matrix (4 at these
// positions), a coefficient of three quarters of its step or just under.
TEST(ProResQuantiser, TheSlopePositionsRoundUpFromThreeQuartersAtTheFinestScaleOnlyWhereKept)
{
    const uint8_t* matrix = InfoOfProfile(Profile::HQ).lumaMatrix;
    struct Case {
        int scale;
        bool keepSlope;
        int position;
        int coefficient;
        int level;
    };
    const Case cases[] = {
        {1, true, 1, 3, 1},  {1, true, 8, -3, -1}, {1, true, 1, 2, 0},   {1, true, 2, 3, 0},  {1, true, 9, 7, 1},
        {1, false, 1, 3, 0}, {1, false, 8, -3, 0}, {1, false, 1, 4, 1},  {1, false, 9, 7, 1}, {2, false, 1, 6, 1},
        {2, false, 2, 6, 1}, {2, false, 2, 5, 0},  {2, true, 8, -6, -1}, {1, false, 0, 2, 1}, {1, true, 0, 1, 0},
    };
    for (const Case& c : cases) {
        QuantSteps steps;
        MakeQuantSteps(matrix, c.scale, c.keepSlope, &steps);
        ASSERT_EQ(steps.step[c.position], uint32_t(matrix[c.position]) * uint32_t(c.scale));
        EXPECT_EQ(QuantiseCoefficient(c.coefficient, steps, c.position), c.level)
            << "scale " << c.scale << (c.keepSlope ? ", slope kept" : "") << ", position " << c.position << ": "
            << c.coefficient;
    }
}

// The slope is kept where a quarter of the step there is whole: 4 at the
// slope positions of the 422, HQ and 4444 matrices, not LT's 5 (nor
// Proxy's 7, whose finest scale is 4 anyway).
TEST(ProResQuantiser, TheMatricesWithAWholeQuarterStepAtTheSlopeKeepIt)
{
    const struct {
        Profile profile;
        bool keeps;
    } cases[] = {{Profile::Proxy, false},
                 {Profile::LT, false},
                 {Profile::Standard, true},
                 {Profile::HQ, true},
                 {Profile::FourFourFourFour, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(KeepsSlope(InfoOfProfile(c.profile).lumaMatrix), c.keeps) << int(c.profile);
        EXPECT_EQ(KeepsSlope(InfoOfProfile(c.profile).chromaMatrix), c.keeps) << int(c.profile);
    }
}

// Rounded at the midpoint, the slope positions take half a step up, as
// the DC does; the other positions keep their rounding.
TEST(ProResQuantiser, TheSlopeAtTheMidpointRoundsUpFromHalfAStepAndNothingElseMoves)
{
    const uint8_t* matrix = InfoOfProfile(Profile::FourFourFourFour).chromaMatrix;
    QuantSteps steps;
    MakeQuantSteps(matrix, 2, &steps);  // a step of 8 at the low frequencies
    RoundSlopeAtTheMidpoint(&steps);
    const struct {
        int position;
        int coefficient;
        int level;
    } cases[] = {{1, 4, 1}, {1, 3, 0}, {8, -4, -1}, {8, 11, 1}, {8, 12, 2}, {2, 5, 0}, {2, 6, 1}, {9, 4, 0}, {0, 4, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(QuantiseCoefficient(c.coefficient, steps, c.position), c.level)
            << "position " << c.position << ": " << c.coefficient;
}

// Rounded towards zero, every AC level is the whole steps in the
// coefficient; the DC still rounds at the midpoint.
TEST(ProResQuantiser, RoundedTowardsZeroTheAcLevelsAreWholeStepsAndTheDcRoundsAtTheMidpoint)
{
    const uint8_t* matrix = InfoOfProfile(Profile::Proxy).lumaMatrix;
    QuantSteps steps;
    MakeQuantSteps(matrix, 4, &steps);  // steps of 16 (DC), 28 (positions 1 and 8), 36 (2)
    RoundTowardsZero(&steps);
    const struct {
        int position;
        int coefficient;
        int level;
    } cases[] = {{1, 27, 0}, {1, 28, 1},       {1, 55, 1}, {8, -55, -1}, {8, -56, -2}, {2, 35, 0},
                 {2, 71, 1}, {63, 32767, 130}, {0, 8, 1},  {0, 7, 0},    {0, -24, -2}};
    for (const auto& c : cases)
        EXPECT_EQ(QuantiseCoefficient(c.coefficient, steps, c.position), c.level)
            << "position " << c.position << ": " << c.coefficient;
}

// Proxy's steps by index as the encoder codes them: index 4, its finest,
// rounded towards zero.
struct ProxySteps {
    std::vector<QuantSteps> luma, chroma;
    ProxySteps() : luma(kMaxQuantIndex + 1), chroma(kMaxQuantIndex + 1)
    {
        const auto& info = InfoOfProfile(Profile::Proxy);
        for (int index = 1; index <= kMaxQuantIndex; ++index) {
            MakeQuantSteps(info.lumaMatrix, QuantScaleOfIndex(index), &luma[size_t(index)]);
            MakeQuantSteps(info.chromaMatrix, QuantScaleOfIndex(index), &chroma[size_t(index)]);
        }
        RoundTowardsZero(&luma[4]);
        RoundTowardsZero(&chroma[4]);
    }
};

// A slice of 8 macroblocks: 32 luma blocks, 16 in each chroma plane.
struct SlicePlanes {
    std::vector<int16_t> plane[3];
    SlicePlanes() : plane{std::vector<int16_t>(32 * 64), std::vector<int16_t>(16 * 64), std::vector<int16_t>(16 * 64)}
    {
    }
    int blocks(int p) const { return int(plane[p].size() / 64); }
};

// The squared error of a plane's levels at `steps`, every coefficient counted.
double PlaneError(const std::vector<int16_t>& coefficients, const QuantSteps& steps)
{
    std::vector<int16_t> levels(coefficients.size());
    platform::prores::reference::QuantiseBlocks(coefficients.data(), int(coefficients.size() / 64), steps,
                                                levels.data());
    double error = 0;
    for (size_t i = 0; i < coefficients.size(); ++i) {
        const double difference = double(levels[i]) * steps.step[i % 64] - coefficients[i];
        error += difference * difference;
    }
    return error;
}

// The coarsest of indices 5 to 8 whose error is no more than index 4's in
// luma and in all planes together, else 4, from every coefficient.
int ExpectedIndex(const SlicePlanes& slice, const ProxySteps& steps)
{
    auto errors = [&](int index, double* luma) {
        *luma = PlaneError(slice.plane[0], steps.luma[size_t(index)]);
        return *luma + PlaneError(slice.plane[1], steps.chroma[size_t(index)]) +
               PlaneError(slice.plane[2], steps.chroma[size_t(index)]);
    };
    double finestLuma = 0;
    const double finest = errors(4, &finestLuma);
    for (int index = 8; index > 4; --index) {
        double luma = 0;
        const double all = errors(index, &luma);
        if (luma <= finestLuma && all <= finest) return index;
    }
    return 4;
}

int ChosenIndex(const FinestStepChoice& choice, const SlicePlanes& slice)
{
    const int16_t* coefficients[3] = {slice.plane[0].data(), slice.plane[1].data(), slice.plane[2].data()};
    const int blocks[3] = {slice.blocks(0), slice.blocks(1), slice.blocks(2)};
    return choice.indexOf(coefficients, blocks);
}

// Each block a ramp: a DC and the slope positions' coefficients, in every plane.
SlicePlanes Ramp(int dc, int horizontal, int vertical)
{
    SlicePlanes slice;
    for (auto& plane : slice.plane)
        for (size_t block = 0; block < plane.size() / 64; ++block) {
            plane[block * 64] = int16_t(dc + 37 * int(block));
            plane[block * 64 + 1] = int16_t(horizontal);
            plane[block * 64 + 8] = int16_t(vertical);
        }
    return slice;
}

// A slice planned at Proxy's finest takes what the definition says, from
// every coefficient (the choice counts only those that some candidate does
// not quantise to zero, in floating point): on smooth slices a coarser
// index, on a solid patch the coarsest (its DCs exact there), and never
// one whose luma is further off though its chroma is closer.
TEST(ProResFinestStepChoice, TakesTheCoarsestIndexAsCloseAsTheFinestInLumaAndInAll)
{
    const ProxySteps steps;
    const FinestStepChoice choice(4, steps.luma.data(), steps.chroma.data());
    ASSERT_EQ(choice.finest(), 4);
    struct Case {
        std::string name;
        SlicePlanes slice;
        int expected;  // 0: whatever the definition says
    };
    std::vector<Case> cases;
    // Slopes a little short of two steps of index 4 (28), which its levels
    // fall a step short of; index 8's step (56) rounds them up to one.
    cases.push_back({"steep ramp", Ramp(3000, 54, -50), 8});
    // Slopes a little over a step of index 4: index 5's (35) is closer,
    // index 6's (42) further off.
    cases.push_back({"gentle ramp", Ramp(3000, 34, -33), 5});
    cases.push_back({"solid patch",
                     [] {
                         SlicePlanes slice;
                         for (auto& plane : slice.plane)
                             for (size_t block = 0; block < plane.size() / 64; ++block) plane[block * 64] = 960;
                         return slice;
                     }(),
                     8});
    // Luma at whole steps of index 4, so that no coarser index is as
    // close; chroma just short of them, where index 5 is far closer.
    cases.push_back({"luma exact, chroma short",
                     [] {
                         SlicePlanes slice = Ramp(4000, 0, 0);
                         for (size_t block = 0; block < 32; ++block) {
                             slice.plane[0][block * 64 + 1] = 56;
                             slice.plane[0][block * 64 + 8] = -84;
                         }
                         for (int p = 1; p < 3; ++p)
                             for (size_t block = 0; block < 16; ++block) {
                                 slice.plane[p][block * 64 + 1] = 55;
                                 slice.plane[p][block * 64 + 2] = 71;
                                 slice.plane[p][block * 64 + 8] = -83;
                             }
                         return slice;
                     }(),
                     4});
    std::mt19937 random(7);
    for (int amplitude : {30, 300, 32767}) {
        SlicePlanes slice;
        for (auto& plane : slice.plane)
            for (int16_t& c : plane) c = int16_t(int(random() % uint32_t(2 * amplitude + 1)) - amplitude);
        cases.push_back({"detail of amplitude " + std::to_string(amplitude), slice, 0});
    }
    SlicePlanes extremes = Ramp(-32768, 32767, -32768);
    cases.push_back({"extremes", extremes, 0});
    for (const Case& c : cases) {
        const int expected = ExpectedIndex(c.slice, steps);
        if (c.expected != 0) {
            EXPECT_EQ(expected, c.expected) << c.name << ": the case is not what it shows";
        }
        EXPECT_EQ(ChosenIndex(choice, c.slice), expected) << c.name;
    }
}

// Where the finest index is 1 there is nothing to choose.
TEST(ProResFinestStepChoice, ChoosesNothingAtAFinestIndexOf1)
{
    const ProxySteps steps;
    EXPECT_EQ(FinestStepChoice(1, steps.luma.data(), steps.chroma.data()).finest(), 0);
    EXPECT_EQ(FinestStepChoice().finest(), 0);
}

}  // namespace
