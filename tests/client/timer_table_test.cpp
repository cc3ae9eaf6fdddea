/*
 * Checks the client's timer table against a fake tick: when entries fall due, how a non-zero
 * callback answer and the wrap of the tick change that, the slot limit, the order kept by
 * unregistration, a pass skipped while the table mutex is held, running without mutexes, and the
 * keep-alive tick and callbacks. Each Record<N> callback logs every tick it sees into the shared
 * calls array and returns that record's answer. SetUp clears the array and calls TimerInit. PassAt
 * sets the fake tick and then runs one pass.
 */
#include "timer_fixture.h"

#include "platform/win32/sync.h"

#include <thread>
#include <vector>

using timertest::fakeNow;
using timertest::TimerTest;

namespace {

// What one Record<N> callback saw: every tick it was called with, in order, and the value it hands
// back to the pass.
struct Calls {
    std::vector<uint32_t> ticks;
    int answer = 0;
};
// One record per Record<N> instance. As globals they outlive a test, so SetUp resets all three.
Calls calls[3];

// Each N makes a distinct function, so the table can hold, find and remove callbacks that share
// one body.
template <int N>
int Record(uint32_t tick)
{
    calls[N].ticks.push_back(tick);
    return calls[N].answer;
}

class TimerTableTest : public TimerTest {
protected:
    void SetUp() override
    {
        TimerTest::SetUp();
        for (Calls& c : calls)
            c = Calls{};
        ASSERT_EQ(kel::TimerInit(), 0);
    }
    // Setting the fake tick first makes the pass read exactly this value as now.
    void PassAt(uint32_t tick)
    {
        fakeNow = tick;
        kel::TimerRun();
    }
    kel::TimerState& T() { return kel::Session().timer; }
};

using Ticks = std::vector<uint32_t>;

TEST_F(TimerTableTest, EntryRunsWhenItsPeriodHasPassedSinceItsLastRun)
{
    ASSERT_EQ(kel::TimerRegister(Record<0>, 1000, 3), 0);
    ASSERT_EQ(kel::TimerRegister(Record<1>, 5000, 3), 0);
    // lastRun starts at 0: an entry is due once the tick is at least its period.
    for (uint32_t tick : {999u, 1000u, 1999u, 2000u, 5000u, 5999u, 10000u})
        PassAt(tick);
    // Period 1000: at 999 only 999 have passed since lastRun 0, so it does not run. 1000 runs and
    // moves lastRun to 1000. 1999 again falls 1 short. 2000, 5000 and 10000 each run. Period 5000
    // first runs at 5000, then at 10000.
    EXPECT_EQ(calls[0].ticks, (Ticks{1000, 2000, 5000, 10000}));
    EXPECT_EQ(calls[1].ticks, (Ticks{5000, 10000}));
    // lastRun holds the tick of the latest run, and flags keep the value given at registration.
    EXPECT_EQ(T().table[0].lastRun, 10000u);
    EXPECT_EQ(T().table[0].flags, 3u);
}

TEST_F(TimerTableTest, CallbackThatAnswersNonZeroIsDueAgainAtTheNextPass)
{
    ASSERT_EQ(kel::TimerRegister(Record<0>, 5000, 3), 0);
    calls[0].answer = 1;
    // While the answer is 1, the runs at 7000 and 7010 leave the entry due. The run at 7020
    // answers 0 and sets lastRun to 7020, so 7030 and 12019 (4999 later) are skipped and 12020
    // runs.
    PassAt(7000);
    PassAt(7010);
    calls[0].answer = 0;
    PassAt(7020);
    PassAt(7030);
    PassAt(12019);
    PassAt(12020);
    EXPECT_EQ(calls[0].ticks, (Ticks{7000, 7010, 7020, 12020}));
}

TEST_F(TimerTableTest, PeriodCountsAcrossTheWrapOfTheTick)
{
    ASSERT_EQ(kel::TimerRegister(Record<0>, 1000, 3), 0);
    struct Case {
        uint32_t tick;
        bool runs;
    };
    // Elapsed time is an unsigned 32-bit difference: 0x1E8 minus 0xFFFFFE00 wraps to 1000 (488 +
    // 512), and 0x1E7 gives 999. After that run, 0x5D0 minus 0x1E8 is 1488 - 488 = 1000.
    const Case cases[] = {
        {0xFFFFFE00u, true},   // lastRun := 0xFFFFFE00
        {0x000001E7u, false},  // 999 ms later, past the wrap
        {0x000001E8u, true},   // 1000 ms later
        {0x000005CFu, false}, {0x000005D0u, true},
    };
    for (const Case& c : cases) {
        size_t before = calls[0].ticks.size();
        PassAt(c.tick);
        // Counts only the runs of this pass; the hex tick names the failing case.
        EXPECT_EQ(calls[0].ticks.size() - before, c.runs ? 1u : 0u) << std::hex << c.tick;
    }
}

TEST_F(TimerTableTest, EleventhRegistrationFailsAndChangesNothing)
{
    for (int i = 0; i < kel::kTimerSlots; ++i)
        ASSERT_EQ(kel::TimerRegister(Record<0>, 1000, i), 0);
    auto before = T().table;
    // With every slot taken (timerCount stays 10), registration answers -1 and leaves each slot's
    // flags as they were.
    EXPECT_EQ(kel::TimerRegister(Record<1>, 1000, 3), -1);
    EXPECT_EQ(T().timerCount, 10u);
    for (int i = 0; i < kel::kTimerSlots; ++i)
        EXPECT_EQ(T().table[i].flags, before[i].flags);
    // All ten Record<0> entries are due at 1000, and the refused Record<1> never runs.
    PassAt(1000);
    EXPECT_EQ(calls[0].ticks.size(), 10u);
    EXPECT_TRUE(calls[1].ticks.empty());
}

TEST_F(TimerTableTest, UnregisterRemovesTheFirstMatchingEntryAndKeepsTheOthersInOrder)
{
    ASSERT_EQ(kel::TimerRegister(Record<0>, 1000, 10), 0);
    ASSERT_EQ(kel::TimerRegister(Record<1>, 2000, 11), 0);
    ASSERT_EQ(kel::TimerRegister(Record<0>, 3000, 12), 0);
    PassAt(1500);  // only the first entry is due: its lastRun becomes 1500

    kel::TimerUnregister(Record<2>);  // not registered: nothing changes
    ASSERT_EQ(T().timerCount, 3u);
    EXPECT_EQ(T().table[0].flags, 10u);
    EXPECT_EQ(T().table[0].lastRun, 1500u);

    // Only the first Record<0>, in slot 0, is removed. Slots 1 and 2 move up one and the freed
    // last slot gets a null callback, while the later Record<0> stays.
    kel::TimerUnregister(Record<0>);
    ASSERT_EQ(T().timerCount, 2u);
    EXPECT_EQ(T().table[0].callback, &Record<1>);
    EXPECT_EQ(T().table[0].periodMs, 2000u);
    EXPECT_EQ(T().table[1].callback, &Record<0>);
    EXPECT_EQ(T().table[1].flags, 12u);
    EXPECT_EQ(T().table[2].callback, nullptr);
}

TEST_F(TimerTableTest, PassIsSkippedWhileAnotherThreadHoldsTheTable)
{
    ASSERT_EQ(kel::TimerRegister(Record<0>, 1000, 3), 0);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        w32::WaitForSingleObject(T().timerTableMutex, w32::INFINITE);
        held = true;
        while (!release)
            std::this_thread::yield();
        w32::ReleaseMutex(T().timerTableMutex);
    });
    // Waiting until the holder owns the mutex makes sure the pass at 4000 meets a held table
    // rather than taking the mutex first.
    while (!held)
        std::this_thread::yield();
    PassAt(4000);
    release = true;
    holder.join();
    EXPECT_TRUE(calls[0].ticks.empty());
    EXPECT_EQ(kel::CurrentTick(), 4000u);  // the tick is stored even by a skipped pass
    // lastRun is still 0 because the skipped pass ran nothing, so 4010 is due.
    PassAt(4010);
    EXPECT_EQ(calls[0].ticks, (Ticks{4010}));
}

TEST_F(TimerTableTest, WithoutMutexesTheTableStillWorksAndTheSocketLockIsBusy)
{
    kel::TimerStop();
    // Stopping and clearing the state lets TimerInit start over while mutex creation fails.
    kel::Session().timer = kel::TimerState{};
    w32::SetMutexCreationFails(true);
    // TimerInit answers 1 when the mutexes can't be made, yet registration and passes still work
    // without them.
    EXPECT_EQ(kel::TimerInit(), 1);
    EXPECT_EQ(kel::TimerRegister(Record<0>, 1000, 3), 0);
    PassAt(1000);
    EXPECT_EQ(calls[0].ticks, (Ticks{1000}));
    // Without a socket mutex the try-lock reports 0, and SocketLock and SocketUnlock return
    // without waiting.
    EXPECT_EQ(kel::SocketTryLock(), 0);
    kel::SocketLock();  // does nothing, must not block
    kel::SocketUnlock();
    EXPECT_EQ(kel::KeepAliveTick(), 0u);  // no TickMutex: never refreshed
}

TEST_F(TimerTableTest, TimerInitStoresTheTickThatCurrentTickReports)
{
    kel::TimerStop();
    fakeNow = 123456;
    ASSERT_EQ(kel::TimerInit(), 0);
    // TimerInit records the tick it read, which CurrentTick then reports, and sets timerPeriod to
    // 10.
    EXPECT_EQ(kel::CurrentTick(), 123456u);
    EXPECT_EQ(T().timerPeriod, 10u);
}

TEST_F(TimerTableTest, KeepAliveTickIsReadOnFirstUseAndMovesOnlyWhenRefreshed)
{
    fakeNow = 50000;
    // The first call reads and keeps the current tick. Later calls return that value unchanged
    // until RefreshKeepAliveTick reads the tick again.
    EXPECT_EQ(kel::KeepAliveTick(), 50000u);
    fakeNow = 51000;
    EXPECT_EQ(kel::KeepAliveTick(), 50000u);
    kel::RefreshKeepAliveTick();
    EXPECT_EQ(kel::KeepAliveTick(), 51000u);
}

TEST_F(TimerTableTest, RepeatedLoginsKeepOneEntryOfEachKeepAliveCallback)
{
    ASSERT_EQ(kel::TimerRegister(Record<0>, 1000, 3), 0);
    for (int login = 0; login < 12; ++login) {
        ASSERT_EQ(kel::RegisterKeepAliveCallbacks(), 0) << login;
        kel::TimerUnregister(kel::KelSendKeepAlive);  // what Disconnect does
    }
    // Only KelSendKeepAlive is removed between logins, so KeepAliveWatch stays registered. Ending
    // with exactly three entries shows that repeated registration adds no duplicate of either
    // callback.
    ASSERT_EQ(kel::RegisterKeepAliveCallbacks(), 0);
    ASSERT_EQ(T().timerCount, 3u);
    EXPECT_EQ(T().table[0].callback, &Record<0>);
    const kel::TimerEntry& watch = T().table[1];
    const kel::TimerEntry& send = T().table[2];
    // Watch runs every 1000 ms and send every 5000 ms, both with flags 3, after the entry already
    // in slot 0.
    EXPECT_EQ(watch.callback, &kel::KeepAliveWatch);
    EXPECT_EQ(watch.periodMs, 1000u);
    EXPECT_EQ(watch.flags, 3u);
    EXPECT_EQ(send.callback, &kel::KelSendKeepAlive);
    EXPECT_EQ(send.periodMs, 5000u);
    EXPECT_EQ(send.flags, 3u);
}

TEST_F(TimerTableTest, LoginForgetsAKeepAliveFailureOfTheEarlierSession)
{
    T().keepAliveFailed = 1;
    T().connectionLossPending = 1;
    // Registration clears both failure flags left by an earlier session.
    ASSERT_EQ(kel::RegisterKeepAliveCallbacks(), 0);
    EXPECT_EQ(T().keepAliveFailed, 0);
    EXPECT_EQ(T().connectionLossPending, 0);
}

}  // namespace
