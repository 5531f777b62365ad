// Frame objects and the per-track queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ravozeve/FrameManager.h"
#include "ravozeve/MEAudioFrame.h"
#include "ravozeve/MEVideoFrame.h"
#include "platform/System/Synchronized.h"

namespace {

std::shared_ptr<MEVideoFrame> VideoFrameWithSize(int32_t size)
{
    auto frame = std::make_shared<MEVideoFrame>();
    frame->setDataSize(size);
    return frame;
}

int16_t* Block(size_t bytes)
{
    return static_cast<int16_t*>(std::calloc(bytes ? bytes : 1, 1));
}

TEST(FrameManager, TrackKeys)
{
    EXPECT_EQ(ConvertTrackID(0), "Track ID:0");
    EXPECT_EQ(ConvertTrackID(1), "Track ID:1");
    EXPECT_EQ(ConvertTrackID(-1), "Track ID:-1");
    EXPECT_EQ(ConvertTrackID(2147483647), "Track ID:2147483647");
}

TEST(FrameManager, FramesComeOutInOrderPerTrackAndTracksStayApart)
{
    FrameManager manager;
    std::vector<std::shared_ptr<MEVideoFrame>> video, other;
    for (int i = 0; i < 5; ++i) {
        video.push_back(VideoFrameWithSize(i));
        other.push_back(VideoFrameWithSize(100 + i));
        manager.addFrame(video.back(), kVideoTrackID);
        manager.addFrame(other.back(), -7);
    }
    manager.addFrame(nullptr, kVideoTrackID);   // ignored
    EXPECT_EQ(manager.fetchAFrame(kAudioTrackID), nullptr);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(manager.fetchAFrame(-7), other[i]);
        EXPECT_EQ(manager.fetchAFrame(kVideoTrackID), video[i]);
    }
    EXPECT_EQ(manager.fetchAFrame(kVideoTrackID), nullptr);
    EXPECT_EQ(manager.fetchAFrame(-7), nullptr);
    EXPECT_EQ(manager.fetchAFrame(42), nullptr);
}

TEST(FrameManager, OnlyTheVideoQueueFillsAtFifteenFrames)
{
    FrameManager manager;
    EXPECT_FALSE(manager.isFullForTrackID(kVideoTrackID));   // no queue yet
    for (int i = 0; i < 14; ++i) {
        manager.addFrame(VideoFrameWithSize(i), kVideoTrackID);
        manager.addFrame(std::make_shared<MEAudioFrame>(), kAudioTrackID);
    }
    EXPECT_FALSE(manager.isFullForTrackID(kVideoTrackID));
    manager.addFrame(VideoFrameWithSize(14), kVideoTrackID);
    EXPECT_TRUE(manager.isFullForTrackID(kVideoTrackID));
    for (int i = 0; i < 100; ++i) manager.addFrame(std::make_shared<MEAudioFrame>(), kAudioTrackID);
    EXPECT_FALSE(manager.isFullForTrackID(kAudioTrackID));
    EXPECT_FALSE(manager.isFullForTrackID(2));
    manager.fetchAFrame(kVideoTrackID);
    EXPECT_FALSE(manager.isFullForTrackID(kVideoTrackID));
}

TEST(FrameManager, QueueOperationsTakeTheProcessWideRecursiveLock)
{
    FrameManager manager;
    std::unique_lock<std::recursive_mutex> held(platform::SynchronizedMutex("AccessFrame"));
    // Recursive: the holder may still queue and fetch.
    manager.addFrame(VideoFrameWithSize(1), kVideoTrackID);
    EXPECT_NE(manager.fetchAFrame(kVideoTrackID), nullptr);
    // Another thread's append waits until the lock is let go.
    std::atomic<bool> started{false}, done{false};
    std::thread other([&] {
        started = true;
        manager.addFrame(VideoFrameWithSize(2), kVideoTrackID);
        done = true;
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool doneWhileHeld = done;
    held.unlock();
    other.join();
    EXPECT_FALSE(doneWhileHeld);
    EXPECT_TRUE(done);
    EXPECT_NE(manager.fetchAFrame(kVideoTrackID), nullptr);
}

TEST(MEVideoFrame, NewFrameHasNoDataAndNoTiming)
{
    MEVideoFrame frame;
    EXPECT_EQ(frame.data(), nullptr);
    EXPECT_EQ(frame.dataSize(), 0);
    EXPECT_EQ(frame.duration(), -1);
    EXPECT_EQ(frame.startTime(), -1);
    EXPECT_EQ(frame.keyFrame(), 0);
    frame.setData(static_cast<uint8_t*>(std::malloc(16)));   // freed by the frame
    frame.setDataSize(16);
    frame.setStartTime(5000);
    frame.setDuration(200);
    frame.setKeyFrame(1);
    EXPECT_NE(frame.data(), nullptr);
    EXPECT_EQ(frame.dataSize(), 16);
    EXPECT_EQ(frame.startTime(), 5000);
    EXPECT_EQ(frame.duration(), 200);
    EXPECT_EQ(frame.keyFrame(), 1);
}

TEST(MEAudioFrame, SampleCountsAndBlockReplacement)
{
    struct Case {
        int32_t bytes;
        int32_t channels;
        uint32_t samples;
    };
    const Case cases[] = {{1764, 2, 441}, {1763, 2, 440}, {1000, 1, 500}, {12, 6, 1}, {10, 0, 0}, {0, 2, 0}};
    for (const Case& c : cases) {
        MEAudioFrame frame(Block(size_t(c.bytes)), c.bytes, c.channels);
        EXPECT_EQ(frame.sampleCount(), c.samples) << c.bytes << " bytes, " << c.channels << " channels";
        EXPECT_EQ(frame.dataSize(), c.bytes);
    }

    MEAudioFrame frame(Block(400), 400, 2);
    frame.setData(Block(8), 8, 1);   // frees the 400-byte block
    EXPECT_EQ(frame.dataSize(), 8);
    EXPECT_EQ(frame.sampleCount(), 4u);
    frame.setData(nullptr, 99, 3);
    EXPECT_EQ(frame.data(), nullptr);
    EXPECT_EQ(frame.dataSize(), 0);
    EXPECT_EQ(frame.sampleCount(), 0u);

    MEAudioFrame empty;
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.dataSize(), 0);
}

}  // namespace
