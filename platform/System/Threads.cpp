#include "platform/System/Threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

std::atomic<SleepSeam*> gSleepSeam{nullptr};
std::atomic<ClockSeam*> gClockSeam{nullptr};

// Real sleeps wait on one condition that WakeSleepers advances.
struct Sleepers {
    std::mutex mutex;
    std::condition_variable wake;
    uint64_t generation = 0;
};

Sleepers& TheSleepers()
{
    static auto* sleepers = new Sleepers();   // outlives detached threads at exit
    return *sleepers;
}

void SleepFor(std::chrono::microseconds duration)
{
    Sleepers& sleepers = TheSleepers();
    std::unique_lock<std::mutex> lock(sleepers.mutex);
    const uint64_t generation = sleepers.generation;
    sleepers.wake.wait_for(lock, duration, [&] { return sleepers.generation != generation; });
}

}  // namespace

BackgroundThread::~BackgroundThread()
{
    if (thread_.joinable()) thread_.detach();
}

bool BackgroundThread::start(std::function<void()> body)
{
    if (thread_.joinable()) return false;
    try {
        thread_ = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void BackgroundThread::join()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int64_t SleepMicroseconds(int64_t microseconds)
{
    const int64_t asked = microseconds > 0 ? microseconds : 0;
    if (SleepSeam* seam = gSleepSeam.load()) {
        seam->sleepMicroseconds(microseconds);
        return asked;
    }
    const auto start = std::chrono::steady_clock::now();
    SleepFor(std::chrono::microseconds(asked));
    const auto slept =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return std::min<int64_t>(std::max<int64_t>(slept, 0), asked);
}

void SleepSeconds(unsigned seconds)
{
    if (SleepSeam* seam = gSleepSeam.load()) return seam->sleepSeconds(seconds);
    SleepFor(std::chrono::seconds(seconds));
}

void WakeSleepers()
{
    Sleepers& sleepers = TheSleepers();
    {
        std::lock_guard<std::mutex> lock(sleepers.mutex);
        ++sleepers.generation;
    }
    sleepers.wake.notify_all();
}

SleepSeam* SetSleepSeam(SleepSeam* seam)
{
    return gSleepSeam.exchange(seam);
}

int64_t SteadyMicroseconds()
{
    if (ClockSeam* seam = gClockSeam.load()) return seam->nowMicroseconds();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ClockSeam* SetClockSeam(ClockSeam* seam)
{
    return gClockSeam.exchange(seam);
}

}  // namespace platform
