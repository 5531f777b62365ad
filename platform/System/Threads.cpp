#include "platform/System/Threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

int ProcessorsToRunOn()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

std::atomic<SleepSeam*> gSleepSeam{nullptr};
std::atomic<ClockSeam*> gClockSeam{nullptr};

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

uint64_t WakeableSleep::wakeups() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return wakeups_;
}

int64_t WakeableSleep::sleepMicroseconds(int64_t microseconds, uint64_t since)
{
    const int64_t asked = microseconds > 0 ? microseconds : 0;
    if (SleepSeam* seam = gSleepSeam.load()) {
        seam->sleepMicroseconds(microseconds);
        return asked;
    }
    const auto start = std::chrono::steady_clock::now();
    sleepFor(std::chrono::microseconds(asked), since);
    const auto slept =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return std::min<int64_t>(std::max<int64_t>(slept, 0), asked);
}

void WakeableSleep::sleepSeconds(unsigned seconds, uint64_t since)
{
    if (SleepSeam* seam = gSleepSeam.load()) return seam->sleepSeconds(seconds);
    sleepFor(std::chrono::seconds(seconds), since);
}

void WakeableSleep::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakeups_;
    }
    woken_.notify_all();
}

void WakeableSleep::sleepFor(std::chrono::microseconds duration, uint64_t since)
{
    std::unique_lock<std::mutex> lock(mutex_);
    woken_.wait_for(lock, duration, [&] { return wakeups_ != since; });
}

SleepSeam* SetSleepSeam(SleepSeam* seam)
{
    return gSleepSeam.exchange(seam);
}

int64_t SteadyMicroseconds()
{
    if (ClockSeam* seam = gClockSeam.load()) return seam->nowMicroseconds();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ClockSeam* SetClockSeam(ClockSeam* seam)
{
    return gClockSeam.exchange(seam);
}

}  // namespace platform
