/*
 * The client lock is re-entrant for its owner: three nested locks need three unlocks, and another
 * thread's guard waits until the last one.
 */
#include "client/timer/client_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(ClientLock, OwnerNestsAndAnotherThreadWaitsForTheLastUnlock)
{
    kel::ClientLockInit();
    std::atomic<bool> entered{false};
    kel::ClientLock();
    kel::ClientLock();
    kel::ClientLock();
    std::thread other([&] {
        kel::ClientLockGuard guard;
        entered = true;
    });
    kel::ClientUnlock();
    kel::ClientUnlock();
    // After two of three unlocks the depth is still 1; the pause gives the other thread time to
    // enter if the lock let it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    kel::ClientUnlock();
    // The third unlock frees the lock, so the guard can enter, and the join makes sure it did.
    other.join();
    EXPECT_TRUE(entered);
}
