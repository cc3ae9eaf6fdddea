// The watchdog ends a test that makes no progress within its bound, and lets one that
// keeps reporting progress run past it.
#include "tests/win32/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Watchdog, ProgressKeepsASlowTestGoing)
{
    Watchdog dog(2s);
    for (int i = 0; i < 30; ++i) {  // 3 s in all, past the bound
        std::this_thread::sleep_for(100ms);
        dog.Progress();
    }
}

TEST(WatchdogDeathTest, NoProgressEndsTheTest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Watchdog dog(1s);
            dog.Progress();
            std::this_thread::sleep_for(60s);
        },
        "watchdog: test made no progress for 1s");
}

}  // namespace
