// Whether a slice plane's blocks hold an AC level of a given size: the
// test that picks a full-chroma slice's rounding at the finest scale; and
// how each position rounds at the finest scale with a ramp's slope kept
// and without.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ProRes/ProResQuantiser.h"
#include "platform/ProRes/ProResTables.h"

namespace {

using platform::prores::HasLevelsOf;
using platform::prores::InfoOfProfile;
using platform::prores::KeepsSlope;
using platform::prores::MakeQuantSteps;
using platform::prores::Profile;
using platform::prores::QuantiseCoefficient;
using platform::prores::QuantSteps;
using platform::prores::RoundSlopeAtTheMidpoint;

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

}  // namespace
