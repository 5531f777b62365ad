// Sleeping through the platform's seam: what a sleep reports having slept,
// which the pollers that count their wait add up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/TestSupport.h"
#include "platform/System/Threads.h"

namespace {

TEST(Sleep, ASeamSleepReportsTheWholeTimeAskedFor)
{
    CountingSleep sleeps;
    EXPECT_EQ(platform::SleepMicroseconds(100000), 100000);
    EXPECT_EQ(platform::SleepMicroseconds(0), 0);
    EXPECT_EQ(platform::SleepMicroseconds(-5), 0);
    EXPECT_EQ(sleeps.microsecondSleeps(), 3u);
}

TEST(Sleep, ARealSleepWokenEarlyReportsOnlyWhatItSlept)
{
    // A ten-second sleep, woken until it returns: a frame arriving for any
    // track wakes a poll like this, and the poll must not count ten seconds.
    constexpr int64_t kAsked = 10000000;
    std::atomic<int64_t> slept{-1};
    std::thread sleeper([&] { slept = platform::SleepMicroseconds(kAsked); });
    while (slept.load() < 0) {
        platform::WakeSleepers();
        std::this_thread::yield();
    }
    sleeper.join();
    EXPECT_GE(slept.load(), 0);
    EXPECT_LT(slept.load(), kAsked / 2);
}

}  // namespace
