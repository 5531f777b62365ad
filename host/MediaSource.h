// What the host converts: decoded video as planar Y'CbCr pictures and
// audio as interleaved signed samples, read one track at a time.
#ifndef RAVOZEVE_HOST_MEDIASOURCE_H
#define RAVOZEVE_HOST_MEDIASOURCE_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "MediaForm.h"

namespace host {

// One sound sample: a 16-bit value, or a 24-bit one when the form says 24.
using AudioSample = int32_t;

struct SourceInfo {
    bool hasVideo = false;
    int width = 0;
    int height = 0;
    double frameRate = 0;  // frames per second
    bool hasAudio = false;
    int sampleRate = 0;  // Hz
    int channels = 0;
    double duration = 0;         // seconds; 0 when unknown
    int64_t expectedFrames = 0;  // 0 when unknown
    // What the pictures' planes hold: `pictures` 0 for planar YUV 4:2:0 of
    // bytes read as BT.601 studio range (what the plug-in converts to BGR),
    // else the source's own form, as the plug-in's declaration takes it.
    MediaForm form = {sizeof(MediaForm), kMediaFormVersion, kMediaFormPicturesConverted, 8, 0, 0, 0, 0, 0, 16};
};

// One picture of the source's size in the form its info() names; its planes stay
// valid until readVideo has returned two more, so that a reader can look
// one picture ahead while it still shows the one before.
struct VideoPicture {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    bool keyFrame = true;
    double time = NAN;    // when it goes on screen, seconds on the source's clock; NaN: right after the last
    double duration = 0;  // seconds on screen; 0 when unknown
};

enum class ReadStatus { kOk, kEnd };

class MediaSource {
public:
    virtual ~MediaSource() = default;
    virtual const SourceInfo& info() const = 0;
    // The next picture of the video track.
    virtual ReadStatus readVideo(VideoPicture& picture) = 0;
    // Up to `maxFrames` sample frames of the audio track, interleaved;
    // `samples` is resized to what was read. A block is contiguous: it
    // starts at nextAudioTime() and crosses no jump in the track's times.
    virtual ReadStatus readAudio(std::vector<AudioSample>& samples, int maxFrames) = 0;
    // The source's time of the sample readAudio returns next, in seconds;
    // NaN when the track has ended or its samples carry no times (they then
    // follow on from the last).
    virtual double nextAudioTime() { return NAN; }
    // The source's time at which the audio track starts: its first
    // samples', or an earlier packet's that the decoder refused (its sound
    // is a hole at its own time). NaN as for nextAudioTime.
    virtual double audioStartTime() { return nextAudioTime(); }
    // What went wrong while reading; empty while nothing did. A source that
    // fails mid-way ends its tracks (kEnd) after what it could read and
    // keeps the reason here.
    virtual std::string error() const = 0;
    // Damaged packets that were skipped.
    virtual int skippedPackets() const { return 0; }
    // True once an interlaced picture was read (it is converted as one frame).
    virtual bool sawInterlaced() const { return false; }
};

}  // namespace host

#endif
