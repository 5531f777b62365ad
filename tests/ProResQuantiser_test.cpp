// Whether a slice plane's blocks hold an AC level of a given size: the
// test that picks a full-chroma slice's rounding at the finest scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ProRes/ProResQuantiser.h"
#include "platform/ProRes/ProResTables.h"

namespace {

using platform::prores::HasLevelsOf;
using platform::prores::InfoOfProfile;
using platform::prores::MakeQuantSteps;
using platform::prores::Profile;
using platform::prores::QuantSteps;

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

}  // namespace
