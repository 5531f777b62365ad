// The movie file of the export component: libavformat's QuickTime muxer
// ('mov', brand 'qt  ', whatever the file's extension), one video track in
// the source's time scale and one 16-bit PCM ('sowt') track at the source's
// sample rate. The muxer switches to 64-bit chunk offsets ('co64') and a
// 64-bit media data size on its own, so files over 4 GB stay valid.
#ifndef RAVOZEVE_PLATFORM_MOVIEWRITER_H
#define RAVOZEVE_PLATFORM_MOVIEWRITER_H

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/System/MacTypes.h"

namespace platform {

class VideoEncoder;

class MovieWriter {
public:
    MovieWriter() = default;
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;
    ~MovieWriter();   // closes an unfinished file as it stands

    // Creates the file; a status and a log line when it cannot be created.
    OSErr openOutput(const std::string& path);
    OSErr addVideoStream(const VideoEncoder& encoder, TimeScale timeScale, int* streamIndex);
    OSErr addAudioStream(int channelCount, int sampleRate, int* streamIndex);
    // `gamma` 0: no 'gama' atom.
    OSErr writeHeader(double gamma);
    bool headerWritten() const { return headerWritten_; }

    // A packet with times in its track's time scale; the writer takes its
    // reference.
    OSErr writePacket(int streamIndex, AVPacket* packet);
    // `sampleFrames` frames of interleaved 16-bit PCM from `bytes`.
    OSErr writeAudioBlock(int streamIndex, const uint8_t* bytes, int sampleFrames, int64_t pts);
    // Writes the index and closes the file.
    OSErr finish();

private:
    OSErr statusOfWriteError(int error, const char* what);

    std::string path_;
    AVFormatContext* context_ = nullptr;
    AVRational timeBases_[2] = {{0, 1}, {0, 1}};   // the tracks' own time scales
    TimeScale videoTimeScale_ = 0;
    bool headerWritten_ = false;
};

}  // namespace platform

#endif
