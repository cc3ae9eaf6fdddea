/*
 * Runs the timer with its real thread and the real clock, covering a failed thread start,
 * TimerStop waiting for a pass in progress, and repeated starts. SlowCallback sleeps 60 ms per
 * call and answers 1, so with period 0 it runs on every pass. runs and insideCallback are atomics
 * because the timer thread writes them while the test thread reads them. SetUp clears both and
 * calls TimerInit before each test.
 */
#include "timer_fixture.h"

#include <thread>

using timertest::TimerTest;

namespace {

std::atomic<int> runs{0};
std::atomic<bool> insideCallback{false};

// Stays inside its pass longer than the two periods that TimerStop used to wait.
int SlowCallback(uint32_t)
{
    insideCallback = true;
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    insideCallback = false;
    return 1;  // due again at every pass
}

class TimerThreadTest : public TimerTest {
protected:
    void SetUp() override
    {
        TimerTest::SetUp();
        w32::SetTickSource(nullptr);  // the thread's passes follow the real clock
        runs = 0;
        insideCallback = false;
        ASSERT_EQ(kel::TimerInit(), 0);
    }
    // Polls every millisecond until the timer thread sets the flag.
    static void WaitFor(const std::atomic<bool>& flag)
    {
        while (!flag)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kel::TimerState& T() { return kel::Session().timer; }
};

TEST_F(TimerThreadTest, FailedThreadCreationShowsTheWarningAndTheClientGoesOn)
{
    w32::SetThreadCreationFails(true);
    testing::internal::CaptureStderr();
    // TimerStart still answers 1 after printing the warning on stderr and marks the timer running,
    // though no thread exists.
    EXPECT_EQ(kel::TimerStart(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kelvaran client message: Error while starting timer thread.\n");
    EXPECT_EQ(T().timerRunning, 1u);
    EXPECT_EQ(T().threadCreated, 0);
    EXPECT_EQ(kel::TimerRegister(SlowCallback, 10, 3), 0);
    // Socket lock and unlock still return when no thread was made.
    kel::SocketLock();
    kel::SocketUnlock();
    kel::TimerStop();
    // No pass ever ran, so SlowCallback was never called, and TimerStop clears timerRunning even
    // without a thread.
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(T().timerRunning, 0u);
}

TEST_F(TimerThreadTest, StopWaitsForTheRunningPassAndNothingRunsAfterwards)
{
    ASSERT_EQ(kel::TimerStart(), 1);
    EXPECT_EQ(T().threadCreated, 1);
    ASSERT_EQ(kel::TimerRegister(SlowCallback, 0, 3), 0);
    // Stopping only once the callback is inside its 60 ms sleep lets the check below show that
    // TimerStop waited for that pass to end.
    WaitFor(insideCallback);

    kel::TimerStop();
    EXPECT_FALSE(insideCallback);
    // TimerStop empties the table and nulls every mutex handle.
    EXPECT_EQ(T().timerCount, 0u);
    EXPECT_EQ(T().timerRunning, 0u);
    EXPECT_EQ(T().timerTableMutex, nullptr);
    EXPECT_EQ(T().socketMutex, nullptr);
    EXPECT_EQ(T().hookMutex, nullptr);
    EXPECT_EQ(T().spareMutex, nullptr);
    EXPECT_EQ(T().tickMutex, nullptr);
    EXPECT_NE(kel::KeepAliveTick(), 0u);  // SendRaw of a later log-in still has its tick

    // A later log-in starts no second thread.
    const int before = runs;
    // After a stop, TimerStart answers 1 but starts no thread, so 100 ms pass with no new run.
    EXPECT_EQ(kel::TimerStart(), 1);
    EXPECT_EQ(kel::TimerRegister(SlowCallback, 0, 3), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(runs, before);
}

TEST_F(TimerThreadTest, SecondStartKeepsTheOneThread)
{
    ASSERT_EQ(kel::TimerStart(), 1);
    // Keeps the handle to show that the second start reuses the same thread.
    w32::HANDLE first = T().thread;
    ASSERT_EQ(kel::TimerStart(), 1);
    EXPECT_EQ(T().thread, first);
}

}  // namespace
