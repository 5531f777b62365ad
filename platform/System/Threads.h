// Threads and time: detached background threads, and sleeping and reading
// the clock through seams that tests replace so that waits are counted
// instead of waited.
#ifndef RAVOZEVE_PLATFORM_THREADS_H
#define RAVOZEVE_PLATFORM_THREADS_H

#include <cstdint>
#include <functional>
#include <thread>

namespace platform {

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

// Returns the microseconds slept: all of them through a seam, the time
// that really passed otherwise (less when woken early). A poller that adds
// up its waits counts what it returns, not what it asked for.
int64_t SleepMicroseconds(int64_t microseconds);
void SleepSeconds(unsigned seconds);

// Ends the real sleeps in progress early, every sleeper's in the process.
// Pollers call it when what they wait for may have arrived (a frame queued,
// a run finished); each sleeper then looks again, so only the latency
// changes, never a poll's outcome.
void WakeSleepers();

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
