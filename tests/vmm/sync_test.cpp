/*
 * Checks vmm synchronisation. A signal on an id wakes only a thread already blocked on that same
 * id. Blocking inside an IrqGuard gives up the interrupt lock, so another thread can take it and
 * signal. Semaphores count tokens. Mutexes exclude other threads and check their owner.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/vmm/sync.h"

namespace {

using namespace std::chrono_literals;

TEST(Sync, SignalWithNobodyWaitingIsLost)
{
    int id = 0;
    vmm::SignalID(&id);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        vmm::BlockOnID(&id, 0);
        woke = true;
    });
    // 50 ms gives the waiter time to block; if the earlier signal had been kept, woke would
    // already be true.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(woke.load()) << "the earlier signal did not count";
    // Signal until the waiter is released; only a signal for its own id counts.
    int other = 0;
    vmm::SignalID(&other);
    // Signals are repeated because one sent before the waiter blocks is lost.
    while (!woke.load()) {
        vmm::SignalID(&id);
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
}

TEST(Sync, BlockingWithInterruptsDisabledLetsOthersIn)
{
    int id = 0;
    int counter = 0;
    std::thread waiter([&] {
        vmm::IrqGuard g;
        // The loop re-checks counter, so a wake-up that comes before counter changes just blocks
        // again.
        while (counter == 0)
            vmm::BlockOnID(&id, 0);
    });
    // The waker needs the interrupt lock the waiter held when it blocked.
    for (;;) {
        // This guard can only be taken once the waiter's BlockOnID has given up the interrupt
        // lock; otherwise the test would hang here.
        vmm::IrqGuard g;
        ++counter;
        vmm::SignalID(&id);
        break;
    }
    waiter.join();
    EXPECT_EQ(counter, 1);
}

TEST(Sync, SemaphoreCountsTokens)
{
    vmm::SemaphoreHandle s = vmm::Create_Semaphore(0);
    ASSERT_NE(s, 0u);
    // Two tokens let the next two waits return at once; the third wait blocks until the thread
    // signals.
    vmm::Signal_Semaphore(s);
    vmm::Signal_Semaphore(s);
    vmm::Wait_Semaphore(s, 1);
    vmm::Wait_Semaphore(s, 1);
    std::thread t([&] { vmm::Signal_Semaphore(s); });
    vmm::Wait_Semaphore(s, 1);
    t.join();
    vmm::Destroy_Semaphore(s);
}

TEST(Sync, MutexExcludes)
{
    vmm::MutexHandle m = vmm::CreateMutex(0, 0);
    ASSERT_NE(m, 0u);
    int shared = 0;
    auto work = [&] {
        for (int i = 0; i < 1000; ++i) {
            vmm::EnterMutex(m, 1);
            ++shared;
            vmm::LeaveMutex(m);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(shared, 2000);
    vmm::DestroyMutex(m);
}

TEST(SyncDeathTest, MutexChecksItsOwner)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vmm::MutexHandle m = vmm::CreateMutex(0, 0);
    // Leaving a mutex that was never entered must die with "does not own", and entering it again
    // while holding it must die with "by its owner".
    EXPECT_DEATH(vmm::LeaveMutex(m), "does not own");
    vmm::EnterMutex(m, 1);
    EXPECT_DEATH(vmm::EnterMutex(m, 1), "by its owner");
    vmm::LeaveMutex(m);
    vmm::DestroyMutex(m);
}

}  // namespace
