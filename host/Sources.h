// The source of one conversion: the test pattern, one input file, or the
// video of one file with the audio of another.
#ifndef RAVOZEVE_HOST_SOURCES_H
#define RAVOZEVE_HOST_SOURCES_H

#include <memory>
#include <string>

#include "host/FrameFit.h"
#include "host/MediaSource.h"
#include "host/Options.h"
#include "host/Timeline.h"

namespace host {

// The video track of one source and the audio track of another.
class PairedSource : public MediaSource {
public:
    // Either may be null: that track is then absent.
    PairedSource(std::unique_ptr<MediaSource> video, std::unique_ptr<MediaSource> audio);

    const SourceInfo& info() const override { return info_; }
    ReadStatus readVideo(VideoPicture& picture) override;
    ReadStatus readAudio(std::vector<AudioSample>& samples, int maxFrames) override;
    double nextAudioTime() override;
    double audioStartTime() override;
    std::string error() const override;
    int skippedPackets() const override;
    bool sawInterlaced() const override;

private:
    std::unique_ptr<MediaSource> video_;
    std::unique_ptr<MediaSource> audio_;
    SourceInfo info_;
};

struct OpenedSource {
    std::unique_ptr<TimelineSource> source;  // the inputs on the movie's timeline
    int exitCode = 0;                        // an ExitCode; 0 when `source` is set
    std::string message;
    FrameFit fit;  // how the pictures were fitted into the encoder's frame
};

// The frame size of an encoder that writes its own whatever the picture's
// (0 x 0: the picture's own).
struct EncoderFrame {
    int width = 0;
    int height = 0;
};

// Opens what the options name and reads its first picture and sound: an
// input whose video yields no picture cannot be read. For an encoder with
// a frame of its own the pictures are fitted into its shape, unless
// --stretch asks for them as they are. `stopRequested` is handed to the
// decoders. With `sourceForm` (a plug-in that takes a declaration) files'
// pictures keep their own form unless --through-rgb asks for the plug-in's
// own way.
OpenedSource OpenSource(const Options& options, bool (*stopRequested)(), const EncoderFrame& frame = {},
                        bool sourceForm = false);

}  // namespace host

#endif
