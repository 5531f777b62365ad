// The form in which the host hands a source's pictures over: the nearest
// planar Y'CbCr form at the source's own depth, and the colour the
// declaration carries for each tag.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include "host/PictureForm.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

using namespace host;

TEST(HostPictureForm, EveryPixelFormatGetsTheNearestPlanarFormAtItsOwnDepth)
{
    struct Case {
        AVPixelFormat source;
        int pictures, bits;
        AVPixelFormat planar;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, kMediaFormPictures420, 8, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_YUVJ422P, kMediaFormPictures422, 8, AV_PIX_FMT_YUV422P},
        {AV_PIX_FMT_YUV444P12LE, kMediaFormPictures444, 12, AV_PIX_FMT_YUV444P12LE},
        {AV_PIX_FMT_YUV420P10BE, kMediaFormPictures420, 10, AV_PIX_FMT_YUV420P10LE},
        {AV_PIX_FMT_NV12, kMediaFormPictures420, 8, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_P010LE, kMediaFormPictures420, 10, AV_PIX_FMT_YUV420P10LE},
        {AV_PIX_FMT_YUYV422, kMediaFormPictures422, 8, AV_PIX_FMT_YUV422P},
        {AV_PIX_FMT_Y210LE, kMediaFormPictures422, 10, AV_PIX_FMT_YUV422P10LE},
        {AV_PIX_FMT_YUV411P, kMediaFormPictures422, 8, AV_PIX_FMT_YUV422P},
        {AV_PIX_FMT_YUV440P, kMediaFormPictures444, 8, AV_PIX_FMT_YUV444P},
        {AV_PIX_FMT_YUVA420P, kMediaFormPictures420, 8, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_RGB24, kMediaFormPictures444, 8, AV_PIX_FMT_YUV444P},
        {AV_PIX_FMT_GBRP10LE, kMediaFormPictures444, 10, AV_PIX_FMT_YUV444P10LE},
        {AV_PIX_FMT_RGB48LE, kMediaFormPictures444, 16, AV_PIX_FMT_YUV444P16LE},
        {AV_PIX_FMT_PAL8, kMediaFormPictures444, 8, AV_PIX_FMT_YUV444P},
        {AV_PIX_FMT_GRAY8, kMediaFormPictures420, 8, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_GRAY12LE, kMediaFormPictures420, 12, AV_PIX_FMT_YUV420P12LE},
        // Depths FFmpeg has no planar Y'CbCr of go up to the next it has.
        {AV_PIX_FMT_GRAY14LE, kMediaFormPictures420, 14, AV_PIX_FMT_YUV420P14LE},
    };
    for (const Case& c : cases) {
        MediaForm form = {};
        int planar = AV_PIX_FMT_NONE;
        SourceColour colour;
        colour.format = c.source;
        ASSERT_TRUE(DeclaredForm(colour, -1, form, planar)) << c.source;
        EXPECT_EQ(form.pictures, c.pictures) << c.source;
        EXPECT_EQ(form.bits, c.bits) << c.source;
        EXPECT_EQ(planar, c.planar) << c.source;
    }
    MediaForm form = {};
    int planar = AV_PIX_FMT_NONE;
    SourceColour unknown;
    EXPECT_FALSE(DeclaredForm(unknown, -1, form, planar));
    unknown.format = AV_PIX_FMT_VAAPI;
    EXPECT_FALSE(DeclaredForm(unknown, -1, form, planar));
}

TEST(HostPictureForm, TheDeclarationCarriesTheSourcesColourOrWhatItsMatrixImplies)
{
    struct Case {
        SourceColour colour;
        int matrixOverride;
        int range, matrix, primaries, transfer, siting;
    };
    const Case cases[] = {
        // Untagged: BT.601, as FFmpeg reads it, MPEG's siting.
        {{AV_PIX_FMT_YUV420P, 0, 2, 2, 2, 0}, -1, kMediaFormRangeStudio, 6, 6, 6, kMediaFormSitingLeft},
        {{AV_PIX_FMT_YUV420P, 1, 1, 1, 1, 1}, -1, kMediaFormRangeStudio, 1, 1, 1, kMediaFormSitingLeft},
        {{AV_PIX_FMT_YUVJ420P, 0, 1, 2, 2, 2}, -1, kMediaFormRangeFull, 1, 1, 1, kMediaFormSitingCenter},
        {{AV_PIX_FMT_YUV420P10LE, 1, 9, 9, 18, 3}, -1, kMediaFormRangeStudio, 9, 9, 18, kMediaFormSitingTopLeft},
        {{AV_PIX_FMT_YUV422P10LE, 1, 9, 9, 16, 1}, -1, kMediaFormRangeStudio, 9, 9, 16, kMediaFormSitingLeft},
        // Untagged BT.2020 at 12 bits: its 12-bit transfer.
        {{AV_PIX_FMT_YUV444P12LE, 1, 9, 2, 2, 0}, -1, kMediaFormRangeStudio, 9, 9, 15, 0},
        {{AV_PIX_FMT_YUV420P, 1, 5, 5, 5, 1}, -1, kMediaFormRangeStudio, 5, 5, 6, kMediaFormSitingLeft},
        // sRGB pictures: BT.709 studio range; SMPTE 240M read as BT.709.
        {{AV_PIX_FMT_RGB24, 2, 0, 1, 13, 0}, -1, kMediaFormRangeStudio, 1, 1, 1, 0},
        {{AV_PIX_FMT_YUV420P, 1, 7, 7, 7, 1}, -1, kMediaFormRangeStudio, 1, 1, 1, kMediaFormSitingLeft},
        // YCgCo, untagged otherwise, is declared as BT.709, as R'G'B' is.
        {{AV_PIX_FMT_YUV420P, 1, 8, 2, 2, 1}, -1, kMediaFormRangeStudio, 1, 1, 1, kMediaFormSitingLeft},
        // --input-matrix wins over the tag.
        {{AV_PIX_FMT_YUV420P, 1, 6, 2, 2, 1}, AVCOL_SPC_BT709, kMediaFormRangeStudio, 1, 1, 1, kMediaFormSitingLeft},
    };
    for (const Case& c : cases) {
        MediaForm form = {};
        int planar = AV_PIX_FMT_NONE;
        ASSERT_TRUE(DeclaredForm(c.colour, c.matrixOverride, form, planar));
        const std::string what = "format " + std::to_string(c.colour.format) + " matrix " +
                                 std::to_string(c.colour.matrix) + " transfer " + std::to_string(c.colour.transfer);
        EXPECT_EQ(form.range, c.range) << what;
        EXPECT_EQ(form.matrix, c.matrix) << what;
        EXPECT_EQ(form.primaries, c.primaries) << what;
        EXPECT_EQ(form.transfer, c.transfer) << what;
        EXPECT_EQ(form.siting, c.siting) << what;
    }
}

TEST(HostPictureForm, ATurnMovesTheChromaSiting)
{
    // A transpose swaps the axes; a vertical flip swaps top and bottom.
    EXPECT_EQ(TurnedSiting(kMediaFormSitingLeft, {true, false, false}), kMediaFormSitingTop);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingTop, {true, false, false}), kMediaFormSitingLeft);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingTopLeft, {true, false, false}), kMediaFormSitingTopLeft);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingCenter, {true, false, true}), kMediaFormSitingCenter);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingTopLeft, {false, false, true}), kMediaFormSitingBottomLeft);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingBottom, {false, false, true}), kMediaFormSitingTop);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingLeft, {false, false, false}), kMediaFormSitingLeft);
    // Bottom left transposed lies right of its pair, which no siting says:
    // the nearest, between the rows' pair on the top.
    EXPECT_EQ(TurnedSiting(kMediaFormSitingBottomLeft, {true, false, false}), kMediaFormSitingTop);
    // A horizontal flip keeps chroma between a pair there, and takes chroma
    // with a pair's first sample to its second, nearest between.
    EXPECT_EQ(TurnedSiting(kMediaFormSitingTop, {false, true, false}), kMediaFormSitingTop);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingLeft, {false, true, true}), kMediaFormSitingCenter);
    // A quarter turn clockwise transposes, then flips horizontally.
    EXPECT_EQ(TurnedSiting(kMediaFormSitingLeft, {true, true, false}), kMediaFormSitingTop);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingTop, {true, true, false}), kMediaFormSitingCenter);
}

// The siting to convert an upright picture to is the one the turn takes to
// the siting wanted: every turn of each wanted siting, turned back.
TEST(HostPictureForm, AnUprightSitingTurnsIntoTheOneWanted)
{
    const int sitings[] = {kMediaFormSitingLeft, kMediaFormSitingCenter,     kMediaFormSitingTopLeft,
                           kMediaFormSitingTop,  kMediaFormSitingBottomLeft, kMediaFormSitingBottom};
    for (int turn = 0; turn < 8; ++turn) {
        const bool transpose = turn & 1, flipHorizontal = turn & 2, flipVertical = turn & 4;
        for (int wanted : sitings) {
            const int upright = UprightSiting(wanted, {transpose, flipHorizontal, flipVertical});
            const int turned = TurnedSiting(upright, {transpose, flipHorizontal, flipVertical});
            // Out of reach is what would have to come from the right of an
            // upright pair: chroma mirrored onto a pair's first sample, or
            // transposed onto the rows that come from upright second columns.
            const bool first = wanted == kMediaFormSitingLeft || wanted == kMediaFormSitingTopLeft ||
                               wanted == kMediaFormSitingBottomLeft;
            const bool top = wanted == kMediaFormSitingTopLeft || wanted == kMediaFormSitingTop;
            const bool bottom = wanted == kMediaFormSitingBottomLeft || wanted == kMediaFormSitingBottom;
            const bool reachable = transpose ? !(flipVertical ? top : bottom) : !(flipHorizontal && first);
            if (reachable)
                EXPECT_EQ(turned, wanted) << "turn " << turn << " siting " << wanted;
            else
                EXPECT_NE(turned, wanted) << "turn " << turn << " siting " << wanted;
        }
    }
    // A quarter turn clockwise of left-sited chroma: bottom, between the
    // columns, upright. Left chroma mirrored: the nearest, between.
    EXPECT_EQ(UprightSiting(kMediaFormSitingLeft, {true, true, false}), kMediaFormSitingBottom);
    EXPECT_EQ(UprightSiting(kMediaFormSitingLeft, {true, false, true}), kMediaFormSitingTop);
    EXPECT_EQ(UprightSiting(kMediaFormSitingLeft, {false, true, true}), kMediaFormSitingCenter);
    EXPECT_EQ(UprightSiting(kMediaFormSitingTopLeft, {false, true, false}), kMediaFormSitingTop);
}

// Across an odd number of samples the last pair has its first sample alone:
// a mirror keeps chroma on the first samples of pairs there, and takes
// chroma between a pair as far before the next one, to the nearest siting.
TEST(HostPictureForm, AMirrorAcrossAnOddSizeKeepsTheFirstSamples)
{
    const SitingTurn mirror{false, true, false, true, false};
    const SitingTurn flip{false, false, true, false, true};
    EXPECT_EQ(TurnedSiting(kMediaFormSitingLeft, mirror), kMediaFormSitingLeft);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingCenter, mirror), kMediaFormSitingLeft);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingTopLeft, flip), kMediaFormSitingTopLeft);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingLeft, flip), kMediaFormSitingTopLeft);
    EXPECT_EQ(UprightSiting(kMediaFormSitingLeft, mirror), kMediaFormSitingLeft);
    // A quarter turn clockwise to an odd width: top chroma upright.
    EXPECT_EQ(UprightSiting(kMediaFormSitingLeft, {true, true, false, true, false}), kMediaFormSitingTop);
    EXPECT_EQ(TurnedSiting(kMediaFormSitingTop, {true, true, false, true, false}), kMediaFormSitingLeft);
}

}  // namespace

#endif
