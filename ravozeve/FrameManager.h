// The per-track frame queues between the host's thread and the export
// thread: one first-in-first-out queue per track key, every operation under
// the process-wide "AccessFrame" lock.
#ifndef RAVOZEVE_FRAMEMANAGER_H
#define RAVOZEVE_FRAMEMANAGER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "ravozeve/MEFrame.h"
#include "platform/System/MacTypes.h"
#include "CodecHeaders/InterfaceBase/MediaFrame.h"

class MovieExporter;

// The picture size and channel count a run's frames must have (0: any).
struct RunFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
};

// Track ID 0 is the audio track, 1 the video track.
constexpr int32_t kAudioTrackID = 0;
constexpr int32_t kVideoTrackID = 1;
// The video queue is full once it holds more than this many frames.
constexpr size_t kVideoQueueCapacity = 14;

// The track key, "Track ID:%ld" with the track ID.
std::string ConvertTrackID(int32_t trackID);

class FrameManager {
public:
    FrameManager() = default;

    // Appends at the back of the track's queue; a null frame is ignored.
    // False when nothing was queued: a null frame, or a track already ended.
    bool addFrame(std::shared_ptr<MEFrame> frame, int32_t trackID);
    // Removes and yields the oldest frame of the track; null when none.
    std::shared_ptr<MEFrame> fetchAFrame(int32_t trackID);
    // True only for the video track holding more than 14 frames.
    bool isFullForTrackID(int32_t trackID);
    // The oldest frame of the track; when there is none and `trackFinished`
    // says no more will come, the track ends instead (`*ended`). Both are
    // decided under the queue lock, so a frame is either queued before the
    // end, and handed over, or refused by addFrame, never lost in between.
    std::shared_ptr<MEFrame> fetchAFrameOrEndTrack(int32_t trackID, const std::function<bool()>& trackFinished,
                                                   bool* ended);
    // Marks a track ended: from then on nothing more is queued on it.
    void endTrack(int32_t trackID);
    bool isTrackEnded(int32_t trackID);

    // The intake (FrameManager+Extension): host frames into queued frames.
    // Pictures and blocks are held to the run's format, where it has one.
    OSErr movieExporter(MovieExporter& exporter, const MEDIA_FRAME* frame, int32_t trackID);
    OSErr addVideoFrame(const MEDIA_FRAME* frame, int32_t trackID, const RunFormat& run = {});
    OSErr addAudioFrame(const MEDIA_FRAME* frame, int32_t trackID, const RunFormat& run = {});
    void convertAudioFrame(const AudioFrame* audio, int16_t** outData, int32_t* outDataSize);

private:
    OSErr refuseWriteAfterEnd(int32_t trackID);

    std::unordered_map<std::string, std::deque<std::shared_ptr<MEFrame>>> dicFrameData;
    std::unordered_map<std::string, bool> endedTracks;
    std::atomic<bool> refusalLogged{false};
};

// The status of a write that comes after its track, or the run, has ended.
constexpr OSErr kWriteAfterEndErr = eofErr;

// The lock of every queue of the process.
std::recursive_mutex& AccessFrameLock();

#endif
