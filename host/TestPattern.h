// The built-in source: colour bars with a luma ramp and a white square that
// crosses the picture, and a 1 kHz stereo tone at 48 kHz, of a given length.
#ifndef RAVOZEVE_HOST_TESTPATTERN_H
#define RAVOZEVE_HOST_TESTPATTERN_H

#include "host/MediaSource.h"

namespace host {

struct PatternShape {
    int width = 1920;
    int height = 1080;
    double rate = 30000.0 / 1001.0;
    double duration = 5.0;
    bool video = true;
    bool audio = true;
};

class TestPattern : public MediaSource {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr double kToneHz = 1000.0;
    static constexpr int kToneAmplitude = 8192;  // -12 dBFS

    explicit TestPattern(const PatternShape& shape);

    const SourceInfo& info() const override { return info_; }
    ReadStatus readVideo(VideoPicture& picture) override;
    ReadStatus readAudio(std::vector<AudioSample>& samples, int maxFrames) override;
    std::string error() const override { return std::string(); }

    // The square's left edge in frame `index`.
    int squareLeft(int64_t index) const;

private:
    void drawBackground();
    void drawFrame(int64_t index);

    SourceInfo info_;
    int64_t totalSamples_ = 0;
    int64_t nextFrame_ = 0;
    int64_t nextSample_ = 0;
    std::vector<uint8_t> backgroundY_, backgroundU_, backgroundV_;
    // Two pictures drawn in turn: the one before the last stays valid.
    struct Planes {
        std::vector<uint8_t> y, u, v;
    };
    Planes pictures_[2];

    // Paints the square whose left edge is `left`: white, or the background
    // it covers.
    void paintSquare(Planes& planes, int left, bool white) const;
};

}  // namespace host

#endif
