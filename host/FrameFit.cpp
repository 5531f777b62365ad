#include "host/FrameFit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/PictureForm.h"

namespace host {

namespace {

// The even bar for each side that brings `size` nearest to `wanted`; 0
// when `wanted` is not larger by a bar of two pixels a side.
int EvenBar(int size, double wanted)
{
    const int bar = 2 * int(std::lround((wanted - size) / 4));
    return bar > 0 ? bar : 0;
}

// A planar size with its bars: the far bar takes the odd pixel, so that
// the whole is even.
int WithBars(int size, int bar)
{
    return bar > 0 ? size + 2 * bar + (size & 1) : size;
}

int Shrunk(int size, int shift)
{
    return (size + (1 << shift) - 1) >> shift;
}

template <typename Sample>
void Fill(std::vector<uint8_t>& plane, size_t samples, int value)
{
    plane.resize(samples * sizeof(Sample));
    const auto sample = Sample(value);
    for (size_t i = 0; i < samples; ++i) std::memcpy(plane.data() + i * sizeof(Sample), &sample, sizeof(Sample));
}

}  // namespace

FrameFit FitIntoShape(int width, int height, int frameWidth, int frameHeight)
{
    FrameFit fit;
    fit.pictureWidth = fit.width = width;
    fit.pictureHeight = fit.height = height;
    if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return fit;
    const double shape = double(frameWidth) / frameHeight;
    fit.left = EvenBar(width, height * shape);
    fit.top = fit.left > 0 ? 0 : EvenBar(height, width / shape);
    fit.width = WithBars(width, fit.left);
    fit.height = WithBars(height, fit.top);
    return fit;
}

std::string FitText(const FrameFit& fit)
{
    if (!fit.hasBars()) return std::string();
    const auto size = [](int w, int h) { return std::to_string(w) + "x" + std::to_string(h); };
    return "the " + size(fit.pictureWidth, fit.pictureHeight) + " picture between black bars " +
           (fit.left > 0 ? "left and right" : "above and below") + " (" + size(fit.width, fit.height) + ")";
}

FittedSource::FittedSource(std::unique_ptr<MediaSource> source, const FrameFit& fit)
    : source_(std::move(source)), fit_(fit), info_(source_->info())
{
    info_.width = fit.width;
    info_.height = fit.height;
    for (Planes& picture : pictures_) paintBars(picture);
}

int FittedSource::planeWidth(int i, int width) const
{
    return i == 0 ? width : Shrunk(width, ChromaShiftX(info_.form));
}

int FittedSource::planeHeight(int i, int height) const
{
    return i == 0 ? height : Shrunk(height, ChromaShiftY(info_.form));
}

void FittedSource::paintBars(Planes& picture) const
{
    for (int i = 0; i < 3; ++i) {
        const size_t samples = size_t(planeWidth(i, fit_.width)) * size_t(planeHeight(i, fit_.height));
        const int black = i == 0 ? BlackLuma(info_.form) : NeutralChroma(info_.form);
        if (SampleBytes(info_.form) == 2)
            Fill<uint16_t>(picture.plane[i], samples, black);
        else
            Fill<uint8_t>(picture.plane[i], samples, black);
    }
}

ReadStatus FittedSource::readVideo(VideoPicture& picture)
{
    VideoPicture source;
    if (source_->readVideo(source) != ReadStatus::kOk) return ReadStatus::kEnd;
    Planes& into = pictures_[next_];
    next_ ^= 1;
    picture = source;
    picture.width = fit_.width;
    picture.height = fit_.height;
    const int bytes = SampleBytes(info_.form);
    // A picture of another size than the source said is cut to it.
    const int width = std::min(fit_.pictureWidth, source.width);
    const int height = std::min(fit_.pictureHeight, source.height);
    for (int i = 0; i < 3; ++i) {
        const int pitch = planeWidth(i, fit_.width) * bytes;
        const int rows = planeHeight(i, height);
        const size_t row = size_t(planeWidth(i, width)) * size_t(bytes);
        // Bars are even, so the picture starts on a chroma sample.
        uint8_t* corner = into.plane[i].data() + size_t(planeHeight(i, fit_.top)) * size_t(pitch) +
                          size_t(planeWidth(i, fit_.left)) * size_t(bytes);
        for (int y = 0; y < rows; ++y)
            std::memcpy(corner + size_t(y) * size_t(pitch), source.planes[i] + ptrdiff_t(y) * source.pitches[i], row);
        picture.planes[i] = into.plane[i].data();
        picture.pitches[i] = pitch;
    }
    return ReadStatus::kOk;
}

ReadStatus FittedSource::readAudio(std::vector<AudioSample>& samples, int maxFrames)
{
    return source_->readAudio(samples, maxFrames);
}

}  // namespace host
