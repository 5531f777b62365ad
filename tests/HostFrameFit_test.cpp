// Fitting a picture into the shape of an encoder's own frame: where the
// bars go and how wide they are, and the pictures a fitted source hands
// out (studio-range black around the picture, which is copied whole).
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include <cstring>

#include <cstdint>
#include <vector>

#include "host/FrameFit.h"

namespace {

using namespace host;

TEST(HostFrameFit, PutsEvenBarsOnTheSidesThatTheShapeLacks)
{
    struct Case {
        int width, height, frameWidth, frameHeight;
        int fittedWidth, fittedHeight, left, top;
    };
    const Case cases[] = {
        {720, 528, 1920, 1080, 940, 528, 110, 0},  // 4:3-ish: bars left and right
        {320, 240, 1280, 720, 428, 240, 54, 0},    // 4:3
        {256, 256, 1920, 1080, 456, 256, 100, 0},  // square
        {384, 160, 1280, 720, 384, 216, 0, 28},    // 2.4:1: bars above and below
        {1280, 720, 1920, 1080, 1280, 720, 0, 0},  // already 16:9
        {854, 480, 1280, 720, 854, 480, 0, 0},     // 16:9 to the pixel: no bar
        {852, 480, 1280, 720, 852, 480, 0, 0},     // one pixel a side short: no bar of two
        {848, 480, 1280, 720, 852, 480, 2, 0},     // two pixels a side short
        {641, 480, 1280, 720, 854, 480, 106, 0},   // odd: the far bar takes the odd pixel
        {90, 160, 1280, 720, 286, 160, 98, 0},     // portrait
    };
    for (const Case& c : cases) {
        const FrameFit fit = FitIntoShape(c.width, c.height, c.frameWidth, c.frameHeight);
        EXPECT_EQ(fit.pictureWidth, c.width);
        EXPECT_EQ(fit.pictureHeight, c.height);
        EXPECT_EQ(fit.width, c.fittedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(fit.height, c.fittedHeight) << c.width << "x" << c.height;
        EXPECT_EQ(fit.left, c.left) << c.width << "x" << c.height;
        EXPECT_EQ(fit.top, c.top) << c.width << "x" << c.height;
        EXPECT_EQ(fit.hasBars(), c.left > 0 || c.top > 0);
        EXPECT_EQ(fit.left % 2 + fit.top % 2 + fit.width % 2 + fit.height % 2, 0);
    }
}

// Pictures of 4 x 2 whose samples say which picture and where they are.
class NumberedPictures : public MediaSource {
public:
    explicit NumberedPictures(int count) : count_(count)
    {
        info_.hasVideo = true;
        info_.width = 4;
        info_.height = 2;
        info_.frameRate = 25;
    }
    const SourceInfo& info() const override { return info_; }
    ReadStatus readVideo(VideoPicture& picture) override
    {
        if (next_ == count_) return ReadStatus::kEnd;
        // Wider rows than the picture: only the picture is copied.
        luma_.assign(2 * 7, 0xEE);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) luma_[size_t(y) * 7 + size_t(x)] = uint8_t(100 + 10 * next_ + 4 * y + x);
        chroma_ = {uint8_t(60 + next_), uint8_t(61 + next_), 0xEE, uint8_t(70 + next_), uint8_t(71 + next_), 0xEE};
        picture.planes[0] = luma_.data();
        picture.planes[1] = chroma_.data();
        picture.planes[2] = chroma_.data() + 3;
        picture.pitches[0] = 7;
        picture.pitches[1] = picture.pitches[2] = 3;
        picture.width = 4;
        picture.height = 2;
        picture.time = next_ / 25.0;
        ++next_;
        return ReadStatus::kOk;
    }
    ReadStatus readAudio(std::vector<host::AudioSample>&, int) override { return ReadStatus::kEnd; }
    std::string error() const override { return std::string(); }

private:
    SourceInfo info_;
    int count_;
    int next_ = 0;
    std::vector<uint8_t> luma_, chroma_;
};

TEST(HostFrameFit, ASourceHandsOutThePictureBetweenBlackBars)
{
    // 4 x 2 into 4:1: 8 x 2, two columns of black on each side.
    const FrameFit fit = FitIntoShape(4, 2, 16, 4);
    ASSERT_EQ(fit.width, 8);
    ASSERT_EQ(fit.left, 2);
    FittedSource source(std::make_unique<NumberedPictures>(3), fit);
    EXPECT_EQ(source.info().width, 8);
    EXPECT_EQ(source.info().height, 2);
    VideoPicture first, second, third;
    ASSERT_EQ(source.readVideo(first), ReadStatus::kOk);
    ASSERT_EQ(source.readVideo(second), ReadStatus::kOk);
    const auto expectPicture = [](const VideoPicture& picture, int index) {
        EXPECT_EQ(picture.width, 8);
        EXPECT_EQ(picture.height, 2);
        EXPECT_DOUBLE_EQ(picture.time, index / 25.0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 8; ++x) {
                const int inside = x >= 2 && x < 6;
                const int expected = inside ? 100 + 10 * index + 4 * y + (x - 2) : 16;
                EXPECT_EQ(picture.planes[0][y * picture.pitches[0] + x], expected) << index << ": " << x << "," << y;
            }
        const int cb[4] = {128, 60 + index, 61 + index, 128};
        const int cr[4] = {128, 70 + index, 71 + index, 128};
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(picture.planes[1][x], cb[x]) << index << ": " << x;
            EXPECT_EQ(picture.planes[2][x], cr[x]) << index << ": " << x;
        }
    };
    // The picture before the last stays as it was.
    expectPicture(first, 0);
    expectPicture(second, 1);
    ASSERT_EQ(source.readVideo(third), ReadStatus::kOk);
    expectPicture(second, 1);
    expectPicture(third, 2);
    EXPECT_EQ(source.readVideo(third), ReadStatus::kEnd);
}

// 10-bit 4:2:2 pictures at full range in words: 2 x 2 into 4:1 is 4 x 1 bars
// of 0 luma and 512 chroma, the picture's words copied between them.
class DeepPictures : public MediaSource {
public:
    DeepPictures()
    {
        info_.hasVideo = true;
        info_.width = 4;
        info_.height = 2;
        info_.frameRate = 25;
        info_.form.pictures = kMediaFormPictures422;
        info_.form.bits = 10;
        info_.form.range = kMediaFormRangeFull;
    }
    const SourceInfo& info() const override { return info_; }
    ReadStatus readVideo(VideoPicture& picture) override
    {
        for (int i = 0; i < 8; ++i) luma_[i] = uint16_t(900 + i);
        for (int i = 0; i < 4; ++i) {
            cb_[i] = uint16_t(300 + i);
            cr_[i] = uint16_t(700 + i);
        }
        picture.planes[0] = reinterpret_cast<const uint8_t*>(luma_);
        picture.planes[1] = reinterpret_cast<const uint8_t*>(cb_);
        picture.planes[2] = reinterpret_cast<const uint8_t*>(cr_);
        picture.pitches[0] = 8;
        picture.pitches[1] = picture.pitches[2] = 4;
        picture.width = 4;
        picture.height = 2;
        return ReadStatus::kOk;
    }
    ReadStatus readAudio(std::vector<host::AudioSample>&, int) override { return ReadStatus::kEnd; }
    std::string error() const override { return std::string(); }

private:
    SourceInfo info_;
    uint16_t luma_[8] = {}, cb_[4] = {}, cr_[4] = {};
};

TEST(HostFrameFit, BarsAreBlackInThePicturesOwnForm)
{
    const FrameFit fit = FitIntoShape(4, 2, 16, 4);
    ASSERT_EQ(fit.width, 8);
    FittedSource source(std::make_unique<DeepPictures>(), fit);
    VideoPicture picture;
    ASSERT_EQ(source.readVideo(picture), ReadStatus::kOk);
    ASSERT_EQ(picture.pitches[0], 16);
    ASSERT_EQ(picture.pitches[1], 8);
    const auto word = [&](int plane, int x, int y) {
        uint16_t value = 0;
        std::memcpy(&value, picture.planes[plane] + y * picture.pitches[plane] + 2 * x, 2);
        return int(value);
    };
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(word(0, x, y), x >= 2 && x < 6 ? 900 + 4 * y + x - 2 : 0) << x << "," << y;
        const int cb[4] = {512, 300 + 2 * y, 301 + 2 * y, 512};
        const int cr[4] = {512, 700 + 2 * y, 701 + 2 * y, 512};
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(word(1, x, y), cb[x]) << x << "," << y;
            EXPECT_EQ(word(2, x, y), cr[x]) << x << "," << y;
        }
    }
}

}  // namespace

#endif
