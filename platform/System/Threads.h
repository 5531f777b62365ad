// Threads and time: detached background threads, and sleeping and reading
// the clock through seams that tests replace so that waits are counted
// instead of waited.
#ifndef RAVOZEVE_PLATFORM_THREADS_H
#define RAVOZEVE_PLATFORM_THREADS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// The processors this process may run on (its affinity, as taskset sets
// it), at least 1: what an encoder's crew is sized from.
int ProcessorsToRunOn();

// A background thread running one operation. Whoever started it may wait
// for its end, so that none of the plug-in's code still runs when a host
// unloads the library after closing its files; one never waited for is
// detached.
class BackgroundThread {
public:
    BackgroundThread() = default;
    ~BackgroundThread();
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;

    // False when no thread could be had.
    bool start(std::function<void()> body);
    // Returns once the body has returned; at once when never started.
    void join();

private:
    std::thread thread_;
};

class SleepSeam {
public:
    virtual ~SleepSeam() = default;
    virtual void sleepMicroseconds(int64_t microseconds) = 0;
    virtual void sleepSeconds(unsigned seconds) = 0;
};

// Sleeps that what they wait for can end early. Each export run keeps one,
// so that what happens in a run (a frame queued or taken, a track or the run
// ended) wakes that run's sleepers and no other run's. Through a seam every
// sleep is the seam's.
class WakeableSleep {
public:
    // The wake-ups so far. A waiter reads it before it looks at what it
    // waits for, and sleeps `since` that count: a wake-up between the look
    // and the sleep then ends the sleep at once instead of being lost.
    uint64_t wakeups() const;
    // Returns the microseconds slept: all of them through a seam, the time
    // that really passed otherwise (less when woken early). A poller that
    // adds up its waits counts what it returns, not what it asked for.
    int64_t sleepMicroseconds(int64_t microseconds, uint64_t since);
    void sleepSeconds(unsigned seconds, uint64_t since);
    // Ends the sleeps in progress, and those asked for since an earlier count.
    void wake();

private:
    void sleepFor(std::chrono::microseconds duration, uint64_t since);

    mutable std::mutex mutex_;
    std::condition_variable woken_;
    uint64_t wakeups_ = 0;
};

// Replaces the sleeps (null restores the real ones); returns the previous seam.
SleepSeam* SetSleepSeam(SleepSeam* seam);

class ClockSeam {
public:
    virtual ~ClockSeam() = default;
    virtual int64_t nowMicroseconds() = 0;
};

// A steady clock for measuring intervals, through one seam that tests
// replace so that time passes when they say.
int64_t SteadyMicroseconds();
// Replaces the clock (null restores the real one); returns the previous seam.
ClockSeam* SetClockSeam(ClockSeam* seam);

}  // namespace platform

#endif
