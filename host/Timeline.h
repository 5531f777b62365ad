// The movie's one timeline. The plug-in takes frames that each last one
// frame period and sound as one run of samples, so the host puts both
// tracks on a common clock first: time zero is the earliest start of the
// tracks, output frame n shows the source picture that is on screen at
// n / rate (repeated across holes, dropped where the source is denser, as
// FFmpeg's constant-frame-rate mode does), and the sound is placed by its
// times, with silence where it is missing and overlaps cut.
#ifndef RAVOZEVE_HOST_TIMELINE_H
#define RAVOZEVE_HOST_TIMELINE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "host/MediaSource.h"

namespace host {

// Jumps in the sound's times up to this are jitter: absorbed, nothing
// inserted or cut. Containers round times to a millisecond; a lost packet
// of any common codec lasts 20 ms or more.
constexpr double kSoundJitterSeconds = 0.015;

struct TimelineCounts {
    int64_t framesRepeated = 0;  // output frames that show a picture again
    int64_t framesDropped = 0;   // source pictures no output frame shows
    int64_t silenceFrames = 0;   // sample frames of silence added
    int64_t cutFrames = 0;       // source sample frames left out
    double largestGap = 0;       // seconds: the longest hole filled in either track
};

class TimelineSource : public MediaSource {
public:
    // `rate`: the movie's frame rate; 0 takes the source's.
    TimelineSource(std::unique_ptr<MediaSource> source, double rate);

    const SourceInfo& info() const override { return info_; }
    ReadStatus readVideo(VideoPicture& picture) override;
    ReadStatus readAudio(std::vector<AudioSample>& samples, int maxFrames) override;
    std::string error() const override { return source_->error(); }
    int skippedPackets() const override { return source_->skippedPackets(); }

    // Reads the first picture and the first sound, which decide time zero;
    // the first read does it when this was not called before.
    void start();
    // True once the picture track has given a picture.
    bool hasPicture() const { return haveShown_ || haveAhead_; }

    const TimelineCounts& counts() const { return counts_; }
    // The source read from.
    const MediaSource& input() const { return *source_; }
    // Time zero on the source's clock, in seconds.
    double origin() const { return origin_; }
    bool sawInterlaced() const override { return source_->sawInterlaced(); }

private:
    bool readSourcePicture(VideoPicture& picture);
    // The output frame on whose time a picture goes on screen.
    double slotOf(const VideoPicture& picture) const;
    int64_t videoEndSlot() const;
    bool onScreenBy(const VideoPicture& picture, int64_t slot) const;
    // Brings the picture shown to the one of the frame due next; false
    // when the picture track ends before that frame.
    bool settleSlot();
    int64_t soundTarget();
    // Sample frames from the current position to `time` on the source's clock.
    int64_t framesUntil(double time) const;
    int appendSilence(std::vector<AudioSample>& samples, int64_t frames);
    bool appendSource(std::vector<AudioSample>& samples, int room);

    std::unique_ptr<MediaSource> source_;
    SourceInfo info_;
    TimelineCounts counts_;
    double sourceRate_ = 0;  // the source's frame rate, for pictures without times
    double origin_ = 0;
    bool started_ = false;

    // Picture track: the picture shown and the one after it.
    VideoPicture shown_;
    VideoPicture ahead_;
    double lastEnd_ = NAN;  // where the last source picture left the screen
    bool haveShown_ = false;
    bool haveAhead_ = false;
    int64_t shownTimes_ = 0;
    int64_t nextSlot_ = 0;
    bool videoEnded_ = false;

    // Sound track.
    int64_t soundWritten_ = 0;  // sample frames handed out
    int64_t pendingSilence_ = 0;
    bool sourceSoundEnded_ = false;
    std::vector<AudioSample> block_;
};

}  // namespace host

#endif
