// ProRes 422 HQ and 4444 from declared Y'CbCr planes as a viewer measures
// them: against FFmpeg's prores_ks on the same planes, at least its PSNR at
// the movie's depth in no more than 1.05 times its bytes, with every
// plane's mean within a quarter of a code of the source's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ProResPlanesComparison.h"

using namespace planescompare;

namespace {

struct Case {
    size_t form;  // into SourceForms()
    Content content;
    bool fourFourFourFour;
};

std::string NameOf(const Case& c)
{
    return std::string(c.fourFourFourFour ? "4444 " : "HQ ") + SourceForms()[c.form].name + ", " +
           planescompare::NameOf(c.content);
}

// Deep smooth pictures, where the finest quantiser decides, and a few of
// the others; large enough that the frame is planned as a large one is.
TEST(ProResFromPlanes, IsAsGoodAsProresKsInNoMoreThanItsBytes)
{
    const int width = 480, height = 272, frames = 2;
    const Case cases[] = {
        {2, Content::Gradient, false},
        {2, Content::Sky, false},
        {2, Content::LightGrain, false},
        {4, Content::Sky, false},
        {0, Content::Bars, false},
        {1, Content::Grain, false},
        {3, Content::Gradient, true},
        {2, Content::Sky, true},
        {4, Content::LightGrain, true},
        {1, Content::Gradient, true},
        // A steep 8-bit ramp in 12 bits, where keeping every slope at the
        // finest scale would cost more than its worth.
        {0, Content::Gradient, true},
        {0, Content::Solid, true},
        // Chroma edges, brought to 4:4:4 from 4:2:2 and from 4:2:0.
        {2, Content::Bars, true},
        {4, Content::Bars, true},
        // Light grain brought to 4:4:4 from 4:2:2.
        {2, Content::LightGrain, true},
    };
    for (const Case& c : cases) {
        const int bits = c.fourFourFourFour ? 12 : 10;
        const Comparison comparison =
            Compare(SourceForms()[c.form], c.content, c.fourFourFourFour, width, height, frames);
        ASSERT_TRUE(comparison.ours.ok) << NameOf(c);
        ASSERT_TRUE(comparison.theirs.ok) << NameOf(c);
        EXPECT_GE(comparison.ours.psnr(bits), comparison.theirs.psnr(bits)) << NameOf(c);
        EXPECT_LE(comparison.ours.bytes, 1.05 * comparison.theirs.bytes) << NameOf(c);
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_LE(std::fabs(comparison.ours.meanOffset(plane)), 0.25) << NameOf(c) << " plane " << plane;
    }
}

}  // namespace
