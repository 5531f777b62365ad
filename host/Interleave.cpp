#include "host/Interleave.h"

namespace host {

NextWrite ChooseNextWrite(const TrackPositions& positions)
{
    if (!positions.videoOpen && !positions.audioOpen) return NextWrite::kDone;
    if (!positions.videoOpen) return NextWrite::kAudio;
    if (!positions.audioOpen) return NextWrite::kVideo;
    // samples / sampleRate < (frames + 1) / frameRate, without dividing.
    const double audioEnd = double(positions.samplesWritten) * positions.frameRate;
    const double nextFrameEnd = double(positions.framesWritten + 1) * positions.sampleRate;
    return audioEnd < nextFrameEnd ? NextWrite::kAudio : NextWrite::kVideo;
}

}  // namespace host
