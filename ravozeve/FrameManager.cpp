#include "ravozeve/FrameManager.h"

#include <mutex>

#include "platform/System/Synchronized.h"
#include "platform/System/Threads.h"

// One lock for every queue of every exporter in the process.
std::recursive_mutex& AccessFrameLock()
{
    static std::recursive_mutex& lock = platform::SynchronizedMutex("AccessFrame");
    return lock;
}

std::string ConvertTrackID(int32_t trackID)
{
    return "Track ID:" + std::to_string(trackID);
}

bool FrameManager::addFrame(std::shared_ptr<MEFrame> frame, int32_t trackID)
{
    {
        std::lock_guard<std::recursive_mutex> lock(AccessFrameLock());
        if (!frame) return false;
        const std::string key = ConvertTrackID(trackID);
        if (endedTracks.count(key)) return false;
        dicFrameData[key].push_back(std::move(frame));
    }
    // A data callback polling an empty queue may look again now.
    platform::WakeSleepers();
    return true;
}

std::shared_ptr<MEFrame> FrameManager::fetchAFrameOrEndTrack(int32_t trackID,
                                                             const std::function<bool()>& trackFinished,
                                                             bool* ended)
{
    std::lock_guard<std::recursive_mutex> lock(AccessFrameLock());
    std::shared_ptr<MEFrame> frame = fetchAFrame(trackID);
    *ended = !frame && trackFinished();
    if (*ended) endTrack(trackID);
    return frame;
}

void FrameManager::endTrack(int32_t trackID)
{
    std::lock_guard<std::recursive_mutex> lock(AccessFrameLock());
    endedTracks[ConvertTrackID(trackID)] = true;
}

bool FrameManager::isTrackEnded(int32_t trackID)
{
    std::lock_guard<std::recursive_mutex> lock(AccessFrameLock());
    return endedTracks.count(ConvertTrackID(trackID)) != 0;
}

std::shared_ptr<MEFrame> FrameManager::fetchAFrame(int32_t trackID)
{
    std::lock_guard<std::recursive_mutex> lock(AccessFrameLock());
    auto queue = dicFrameData.find(ConvertTrackID(trackID));
    if (queue == dicFrameData.end() || queue->second.empty()) return nullptr;
    std::shared_ptr<MEFrame> frame = std::move(queue->second.front());
    queue->second.pop_front();
    return frame;
}

bool FrameManager::isFullForTrackID(int32_t trackID)
{
    if (trackID != kVideoTrackID) return false;
    std::lock_guard<std::recursive_mutex> lock(AccessFrameLock());
    auto queue = dicFrameData.find(ConvertTrackID(kVideoTrackID));
    return queue != dicFrameData.end() && queue->second.size() > kVideoQueueCapacity;
}
