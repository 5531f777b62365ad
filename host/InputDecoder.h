// An input file read with FFmpeg: the best video and audio streams are
// demuxed and decoded; video is brought to what the plug-in reads, BT.601
// studio-range planar YUV 4:2:0, with square pixels, upright, at the size
// that gives (zimg, when it is not already), or in the source's own
// form when asked; audio to interleaved signed 16-bit samples (24-bit for
// deeper sound in the source's own form) at the stream's rate and channel
// count (libswresample). Pictures and samples keep their times. Packets of one track that arrive while the other is
// being read wait in memory, so each track can be read at its own pace.
#ifndef RAVOZEVE_HOST_INPUTDECODER_H
#define RAVOZEVE_HOST_INPUTDECODER_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/ExactConversion.h"
#include "host/MediaSource.h"
#include "host/Orientation.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace host {

enum class OpenStatus { kOk, kUnreadable, kNoStream };

// How pictures are read.
struct PictureSettings {
    int matrix = -1;           // an AVColorSpace to read the samples with; -1: the stream's tag
    bool autorotate = true;    // turn by the display matrix
    bool squarePixels = true;  // resample non-square pixels to the display aspect
    // Hand the pictures over in the source's own form (info().form) instead
    // of BT.601 studio-range 4:2:0 of bytes.
    bool sourceForm = false;
};

class InputDecoder : public MediaSource {
public:
    InputDecoder();
    ~InputDecoder() override;
    InputDecoder(const InputDecoder&) = delete;
    InputDecoder& operator=(const InputDecoder&) = delete;

    // Opens `path` and the decoders of the tracks wanted; error() tells why
    // when the result is not kOk. `stopRequested`, when given, is asked
    // during blocking reads whether to give up.
    OpenStatus open(const std::string& path, bool wantVideo, bool wantAudio, bool (*stopRequested)() = nullptr);
    // Before open.
    void setPictureSettings(const PictureSettings& settings) { settings_ = settings; }
    // Before open: the demuxer to read the input with, as --format names
    // it; empty: judged from the bytes.
    void setFormatName(const std::string& name) { formatName_ = name; }

    const SourceInfo& info() const override { return info_; }
    ReadStatus readVideo(VideoPicture& picture) override;
    ReadStatus readAudio(std::vector<AudioSample>& samples, int maxFrames) override;
    double nextAudioTime() override;
    double audioStartTime() override;
    std::string error() const override { return error_; }
    bool sawInterlaced() const override { return sawInterlaced_; }

    // Stops decoding the audio track: the decoder then reads video alone.
    void dropAudio();
    // Decoded pictures waiting for readVideo.
    size_t picturesWaiting() const { return pictures_.size(); }

    // Packets and frames that failed to decode or convert and were skipped.
    int skippedPackets() const override { return skippedPackets_; }

private:
    struct Track {
        int index = -1;
        AVCodecContext* codec = nullptr;
    };
    // What a converter was made for; a frame of another shape makes a new one.
    struct ScalerKey {
        int width = 0, height = 0, format = -1, matrix = -1;
        bool fullRange = false;
        bool operator==(const ScalerKey& o) const
        {
            return width == o.width && height == o.height && format == o.format && matrix == o.matrix &&
                   fullRange == o.fullRange;
        }
    };
    // A libswscale converter and the shapes it was made for.
    struct Scaler {
        SwsContext* context = nullptr;
        ScalerKey source;
        ScalerKey target;
    };
    // What the host hands over: the AVPixelFormat, its matrix (libswscale's
    // numbering, and as an AVColorSpace) and range.
    struct Target {
        int format = -1;
        int matrix = -1;
        int exactMatrix = -1;
        bool fullRange = false;
    };
    struct ResamplerKey {
        int format = -1, rate = 0, channels = 0;
        uint64_t mask = 0;
        bool operator==(const ResamplerKey& o) const
        {
            return format == o.format && rate == o.rate && channels == o.channels && mask == o.mask;
        }
    };

    // Where a run of samples starts: the index of its first sample frame
    // among all the track's, and its time in seconds.
    struct AudioMark {
        int64_t frame = 0;
        double time = 0;
    };

    bool openTrack(int mediaType, Track& track);
    void describeVideo();
    void declareForm(const AVStream* stream);
    void describeAudio();
    ReadStatus readPacket();
    void decode(Track& track, const AVPacket* packet);
    void refuse(const Track& track, const AVPacket* packet, int result);
    void takeVideoFrame(AVFrame* frame);
    void takeAudioFrame(const AVFrame* frame);
    bool configureScaler(const AVFrame* frame, const ScalerKey& target, Scaler& scaler);
    bool swsScale(const AVFrame* frame, AVFrame* picture, Scaler& scaler);
    bool convertExactly(const AVFrame* frame, AVFrame* picture);
    PlanarShape targetShape(const AVFrame* picture) const;
    bool configureResampler(const AVFrame* frame);
    int resampleOnto(const uint8_t** in, int frames);
    void flushResampler();
    bool deepSound() const { return info_.form.soundBits == 24; }
    int sourceMatrix(const AVFrame* frame) const;
    int matrixOf(const AVFrame* frame) const;
    bool isReady(const AVFrame* frame) const;
    bool scale(const AVFrame* frame, AVFrame* picture);
    AVFrame* convertPicture(AVFrame* frame);
    AVFrame* turnPicture(const AVFrame* frame);
    AVFrame* newPicture(int width, int height, const AVFrame* props) const;
    double secondsOf(const Track& track, int64_t value) const;
    size_t bufferedAudioFrames() const;
    // Sample frames readAudio may return before the next run starts.
    size_t framesBeforeNextMark() const;
    void dropPassedMarks();

    std::string formatName_;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;  // the input's bytes, when the host opened them
    Track video_;
    Track audio_;
    AVPacket* packet_ = nullptr;
    AVFrame* decoded_ = nullptr;
    Scaler scaler_;
    Scaler unpacker_;              // to planes zimg reads
    AVFrame* unpacked_ = nullptr;  // a picture unpacked for zimg
    ExactConversion exact_;
    SwrContext* resampler_ = nullptr;
    ResamplerKey resamplerKey_;
    std::deque<AVFrame*> pictures_;  // converted, waiting for readVideo
    AVFrame* current_ = nullptr;     // the picture readVideo handed out last
    AVFrame* previous_ = nullptr;    // and the one before, still valid
    AVFrame* scaled_ = nullptr;      // a picture scaled before it is turned
    PictureSettings settings_;
    Orientation orientation_;
    Target target_;
    int scaledWidth_ = 0;  // the pictures' size before they are turned
    int scaledHeight_ = 0;
    bool sawInterlaced_ = false;
    std::deque<AudioMark> audioMarks_;
    int64_t audioTaken_ = 0;                // sample frames handed out
    std::vector<AudioSample> audioBuffer_;  // interleaved samples from audioHead_ on
    std::vector<uint8_t> resampled_;        // the resampler's output, 16 or 32 bits a sample
    size_t audioHead_ = 0;
    bool inputEnded_ = false;
    bool (*stopRequested_)() = nullptr;
    int skippedPackets_ = 0;
    std::string videoRefusal_;        // the video decoder's last reason to refuse a packet
    double refusedAudioStart_ = NAN;  // a refused sound packet's time before any sound
    SourceInfo info_;
    std::string error_;
};

}  // namespace host

#endif
