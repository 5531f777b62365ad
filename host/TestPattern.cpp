#include "host/TestPattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace host {

namespace {

struct YuvColour {
    uint8_t y, u, v;
};

// 75% colour bars in limited-range BT.601: white, yellow, cyan, green,
// magenta, red, blue.
constexpr YuvColour kBars[7] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                {84, 184, 198},  {65, 100, 212}, {35, 212, 114}};

}  // namespace

TestPattern::TestPattern(const PatternShape& shape)
{
    info_.hasVideo = shape.video;
    info_.width = shape.width;
    info_.height = shape.height;
    info_.frameRate = shape.rate;
    info_.hasAudio = shape.audio;
    info_.sampleRate = kSampleRate;
    info_.channels = kChannels;
    info_.duration = shape.duration;
    info_.expectedFrames = shape.video ? std::llround(shape.duration * shape.rate) : 0;
    totalSamples_ = shape.audio ? std::llround(shape.duration * kSampleRate) : 0;
    if (shape.video) drawBackground();
}

void TestPattern::drawBackground()
{
    const int w = info_.width, h = info_.height, cw = w / 2, ch = h / 2;
    backgroundY_.assign(size_t(w) * h, 16);
    backgroundU_.assign(size_t(cw) * ch, 128);
    backgroundV_.assign(size_t(cw) * ch, 128);
    const int barsBottom = (h * 2 / 3) & ~1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            backgroundY_[size_t(y) * w + x] =
                y < barsBottom ? kBars[x * 7 / w].y : uint8_t(16 + (219 * x) / std::max(1, w - 1));
    for (int y = 0; y < barsBottom / 2; ++y)
        for (int x = 0; x < cw; ++x) {
            backgroundU_[size_t(y) * cw + x] = kBars[(2 * x) * 7 / w].u;
            backgroundV_[size_t(y) * cw + x] = kBars[(2 * x) * 7 / w].v;
        }
    for (Planes& planes : pictures_) {
        planes.y.resize(backgroundY_.size());
        planes.u.resize(backgroundU_.size());
        planes.v.resize(backgroundV_.size());
    }
}

int TestPattern::squareLeft(int64_t index) const
{
    // Crosses the picture once every four seconds, on even columns.
    const int side = std::max(2, (info_.height / 6) & ~1);
    const int travel = std::max(1, info_.width - side);
    const int64_t period = std::max<int64_t>(1, std::llround(4 * info_.frameRate));
    return int((index % period) * travel / period) & ~1;
}

void TestPattern::paintSquare(Planes& planes, int left, bool white) const
{
    const int w = info_.width, h = info_.height, cw = w / 2;
    const int side = std::max(2, (h / 6) & ~1);
    const int top = ((h * 2 / 3 - side) / 2) & ~1;
    const size_t width = size_t(std::min(side, w - left));
    for (int y = std::max(0, top); y < std::min(h, top + side); ++y) {
        const size_t at = size_t(y) * w + left;
        if (white)
            std::memset(&planes.y[at], 235, width);
        else
            std::memcpy(&planes.y[at], &backgroundY_[at], width);
    }
    for (int y = std::max(0, top / 2); y < std::min(h / 2, (top + side) / 2); ++y) {
        const size_t at = size_t(y) * cw + left / 2;
        if (white) {
            std::memset(&planes.u[at], 128, width / 2);
            std::memset(&planes.v[at], 128, width / 2);
        } else {
            std::memcpy(&planes.u[at], &backgroundU_[at], width / 2);
            std::memcpy(&planes.v[at], &backgroundV_[at], width / 2);
        }
    }
}

// A picture is drawn over the one of two frames before, whose square alone
// differs from the background.
void TestPattern::drawFrame(int64_t index)
{
    Planes& planes = pictures_[index & 1];
    if (index < 2) {
        std::memcpy(planes.y.data(), backgroundY_.data(), planes.y.size());
        std::memcpy(planes.u.data(), backgroundU_.data(), planes.u.size());
        std::memcpy(planes.v.data(), backgroundV_.data(), planes.v.size());
    } else {
        paintSquare(planes, squareLeft(index - 2), false);
    }
    paintSquare(planes, squareLeft(index), true);
}

ReadStatus TestPattern::readVideo(VideoPicture& picture)
{
    if (!info_.hasVideo || nextFrame_ >= info_.expectedFrames) return ReadStatus::kEnd;
    const Planes& planes = pictures_[nextFrame_ & 1];
    drawFrame(nextFrame_++);
    picture.planes[0] = planes.y.data();
    picture.planes[1] = planes.u.data();
    picture.planes[2] = planes.v.data();
    picture.pitches[0] = info_.width;
    picture.pitches[1] = info_.width / 2;
    picture.pitches[2] = info_.width / 2;
    picture.width = info_.width;
    picture.height = info_.height;
    picture.keyFrame = true;
    return ReadStatus::kOk;
}

ReadStatus TestPattern::readAudio(std::vector<AudioSample>& samples, int maxFrames)
{
    const int64_t count = std::min<int64_t>(maxFrames, totalSamples_ - nextSample_);
    if (count <= 0) {
        samples.clear();
        return ReadStatus::kEnd;
    }
    samples.resize(size_t(count) * kChannels);
    const double step = 2 * M_PI * kToneHz / kSampleRate;
    for (int64_t i = 0; i < count; ++i) {
        // The phase from the absolute sample index keeps the tone continuous
        // across blocks.
        const double phase = step * double((nextSample_ + i) % kSampleRate);
        const auto value = int16_t(std::lround(kToneAmplitude * std::sin(phase)));
        for (int c = 0; c < kChannels; ++c) samples[size_t(i) * kChannels + c] = value;
    }
    nextSample_ += count;
    return ReadStatus::kOk;
}

}  // namespace host
