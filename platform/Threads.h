// Threads and time: detached background threads, and sleeping through one
// seam that tests replace so that waits are counted instead of waited.
#ifndef RAVOZEVE_PLATFORM_THREADS_H
#define RAVOZEVE_PLATFORM_THREADS_H

#include <cstdint>
#include <functional>

namespace platform {

// Starts `body` on a new detached thread; false when no thread could be had.
bool StartDetachedThread(std::function<void()> body);

class SleepSeam {
public:
    virtual ~SleepSeam() = default;
    virtual void sleepMicroseconds(int64_t microseconds) = 0;
    virtual void sleepSeconds(unsigned seconds) = 0;
};

void SleepMicroseconds(int64_t microseconds);
void SleepSeconds(unsigned seconds);

// Ends the real sleeps in progress early. Pollers call it when what they
// wait for may have arrived (a frame queued, a run finished); each sleeper
// then looks again, so only the latency changes, never a poll's outcome.
void WakeSleepers();

// Replaces the sleeps (null restores the real ones); returns the previous seam.
SleepSeam* SetSleepSeam(SleepSeam* seam);

}  // namespace platform

#endif
