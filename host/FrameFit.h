// A picture fitted into the shape of a frame of another shape, as editors
// conform a picture: black bars (black of the pictures' form) on two opposite sides,
// centred, each bar and the whole of even size, so that an encoder that
// scales every picture to its own frame keeps the picture's shape.
#ifndef RAVOZEVE_HOST_FRAMEFIT_H
#define RAVOZEVE_HOST_FRAMEFIT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/MediaSource.h"

namespace host {

struct FrameFit {
    int pictureWidth = 0, pictureHeight = 0;  // the picture's own size
    int width = 0, height = 0;                // the picture with its bars
    int left = 0, top = 0;                    // where the picture starts in it
    bool hasBars() const { return width != pictureWidth || height != pictureHeight; }
};

// How a picture of `width` x `height` takes the shape of a frame of
// `frameWidth` x `frameHeight`: bars left and right for a narrower picture,
// above and below for a wider one, none when the shapes differ by less
// than a bar of two pixels.
FrameFit FitIntoShape(int width, int height, int frameWidth, int frameHeight);

// "the 720x528 picture between black bars left and right (940x528)"; empty
// without bars.
std::string FitText(const FrameFit& fit);

// A source whose pictures come fitted between bars; its sound is the
// source's.
class FittedSource : public MediaSource {
public:
    FittedSource(std::unique_ptr<MediaSource> source, const FrameFit& fit);

    const SourceInfo& info() const override { return info_; }
    ReadStatus readVideo(VideoPicture& picture) override;
    ReadStatus readAudio(std::vector<AudioSample>& samples, int maxFrames) override;
    double nextAudioTime() override { return source_->nextAudioTime(); }
    double audioStartTime() override { return source_->audioStartTime(); }
    std::string error() const override { return source_->error(); }
    int skippedPackets() const override { return source_->skippedPackets(); }
    bool sawInterlaced() const override { return source_->sawInterlaced(); }

private:
    struct Planes {
        std::vector<uint8_t> plane[3];
    };
    // The width and height of plane `i`, in samples, of a picture of `width` x `height`.
    int planeWidth(int i, int width) const;
    int planeHeight(int i, int height) const;
    void paintBars(Planes& picture) const;

    std::unique_ptr<MediaSource> source_;
    FrameFit fit_;
    SourceInfo info_;
    // Two pictures filled in turn, so that the one before the last stays
    // valid; their bars are painted once.
    Planes pictures_[2];
    int next_ = 0;
};

}  // namespace host

#endif
