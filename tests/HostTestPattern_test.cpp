// The host's built-in test pattern: its length in both tracks, the moving
// square and the tone.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/TestPattern.h"

namespace {

using namespace host;

// Drives the host's test pattern through its public reads and checks what comes back. Each test
// fills a PatternShape, builds a TestPattern from it and pulls pictures or audio blocks in order,
// since a read takes no index and moves on to the next piece. The position of the square comes
// from squareLeft, so the tests compare pictures with the pattern's own account of its motion.
TEST(HostTestPattern, LastsItsDurationInBothTracks)
{
    PatternShape shape;
    shape.width = 64;
    shape.height = 48;
    shape.rate = 30000.0 / 1001.0;
    shape.duration = 1.0;
    TestPattern pattern(shape);
    // One second at 30000/1001 is about 29.97 pictures, which has to come out as 30.
    EXPECT_EQ(pattern.info().expectedFrames, 30);
    int frames = 0;
    VideoPicture picture;
    while (pattern.readVideo(picture) == ReadStatus::kOk) {
        ++frames;
        EXPECT_EQ(picture.width, 64);
        EXPECT_EQ(picture.height, 48);
        EXPECT_EQ(picture.pitches[1], 32);
    }
    EXPECT_EQ(frames, 30);
    // Blocks interleave two channels, so half their size counts sample times. The sound follows
    // the duration, not the 30 whole pictures, which would last 1.001 s and need 48048.
    int64_t samples = 0;
    std::vector<host::AudioSample> block;
    while (pattern.readAudio(block, 1000) == ReadStatus::kOk) samples += int64_t(block.size()) / 2;
    EXPECT_EQ(samples, 48000);
}

TEST(HostTestPattern, TheSquareMovesAndTheToneIsAThousandHertz)
{
    PatternShape shape;
    shape.width = 320;
    shape.height = 240;
    shape.rate = 25;
    shape.duration = 2;
    TestPattern pattern(shape);
    VideoPicture picture;
    ASSERT_EQ(pattern.readVideo(picture), ReadStatus::kOk);
    // Copied out, so the comparison does not depend on the plane's memory after later reads. The
    // copy takes rows as 320 bytes apart.
    const std::vector<uint8_t> first(picture.planes[0], picture.planes[0] + 320 * 240);
    ASSERT_EQ(pattern.readVideo(picture), ReadStatus::kOk);
    ASSERT_EQ(pattern.readVideo(picture), ReadStatus::kOk);
    const std::vector<uint8_t> third(picture.planes[0], picture.planes[0] + 320 * 240);
    EXPECT_NE(first, third);
    EXPECT_LT(pattern.squareLeft(0), pattern.squareLeft(2));
    std::vector<host::AudioSample> block;
    ASSERT_EQ(pattern.readAudio(block, 48), ReadStatus::kOk);
    ASSERT_EQ(block.size(), 96u);
    // 48 samples are one period of 1 kHz at 48 kHz: a quarter in, the peak.
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[12 * 2], TestPattern::kToneAmplitude);
    EXPECT_EQ(block[12 * 2 + 1], TestPattern::kToneAmplitude);
    EXPECT_EQ(block[36 * 2], -TestPattern::kToneAmplitude);
}

// Each picture is the first one with its own square in place of the first
// one's: white inside, the bars around it, nothing left of earlier squares.
TEST(HostTestPattern, EachPictureHoldsOnlyItsOwnSquare)
{
    PatternShape shape;
    shape.width = 160;
    shape.height = 120;
    shape.rate = 25;
    shape.duration = 4;
    TestPattern pattern(shape);
    const int w = 160, h = 120, side = 20, top = 30;
    const auto inSquare = [&](int64_t index, int x, int y) {
        const int left = pattern.squareLeft(index);
        return x >= left && x < left + side && y >= top && y < top + side;
    };
    VideoPicture picture;
    ASSERT_EQ(pattern.readVideo(picture), ReadStatus::kOk);
    const std::vector<uint8_t> firstY(picture.planes[0], picture.planes[0] + w * h);
    const std::vector<uint8_t> firstU(picture.planes[1], picture.planes[1] + w * h / 4);
    // Picture 0 is already read, so index starts at 1 to stay in step with squareLeft.
    for (int64_t index = 1; pattern.readVideo(picture) == ReadStatus::kOk; ++index) {
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t luma = picture.planes[0][y * picture.pitches[0] + x];
                const uint8_t chroma = picture.planes[1][(y / 2) * picture.pitches[1] + x / 2];
                // Pixels under the first square have no bar reference in the first picture, so
                // there only leftover white is ruled out. Four pixels share a chroma sample; an
                // odd left edge would subject one sample to both the inside and outside checks.
                if (inSquare(index, x, y))
                    wrong += luma != 235 || chroma != 128;
                else if (!inSquare(0, x, y))
                    wrong += luma != firstY[y * w + x] || chroma != firstU[(y / 2) * (w / 2) + x / 2];
                else
                    wrong += luma == 235;
            }
        ASSERT_EQ(wrong, 0) << "frame " << index;
    }
}

}  // namespace

#endif
