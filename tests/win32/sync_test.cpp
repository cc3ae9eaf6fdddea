/*
 * Tests the w32 mutex, critical section and thread functions across real threads. Start wraps a
 * callable in a CreateThread entry, and the handle it returns is waited on for the thread's end.
 * Holder takes a mutex on its own thread and uses promises to signal when it owns the mutex and
 * when it may release it. That lets the main thread probe waits against a mutex owned elsewhere.
 * The failure switches make creation return null and are turned off again within the same test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "platform/win32/sync.h"
#include "platform/win32/threads.h"
#include "watchdog.h"

using namespace w32;

namespace {

// Runs a callable on a stand-in thread; the handle is waitable for its end.
template <class F>
HANDLE Start(F& body)
{
    // The captureless lambda serves as a plain thread function and returns 0 through the comma
    // operator. body must outlive the thread, and each caller here waits on the handle while body
    // is still in scope.
    return CreateThread([](void* p) -> DWORD { return (*static_cast<F*>(p))(), 0; }, &body, nullptr);
}

// Another thread takes the mutex and holds it until told to let go.
struct Holder {
    HANDLE mutex;
    std::promise<void> taken, letGo;
    std::atomic<bool> released{false};
    void operator()()
    {
        WaitForSingleObject(mutex, INFINITE);
        taken.set_value();
        // Keeps ownership until the main thread sets letGo, so the main thread's timed waits run
        // against a held mutex.
        letGo.get_future().wait();
        // Stored so the main thread can check it after the thread has ended.
        released = ReleaseMutex(mutex) == TRUE;
    }
};

TEST(Mutex, WaitsOfZeroTenAndInfiniteMilliseconds)
{
    Watchdog watchdog(std::chrono::seconds(20));
    HANDLE m = CreateMutex();
    ASSERT_NE(m, nullptr);
    Holder holder;
    holder.mutex = m;
    auto taken = holder.taken.get_future();
    HANDLE thread = Start(holder);
    ASSERT_NE(thread, nullptr);
    // Once taken is ready, the holder owns the mutex before any timed wait below.
    taken.wait();

    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(m, 10), WAIT_TIMEOUT);
    // A 10 ms wait must really wait at least 10 ms before timing out.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(10));

    holder.letGo.set_value();
    // After letGo, the infinite wait gives the main thread ownership, which it releases once
    // further down.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(holder.released);
    EXPECT_EQ(ReleaseMutex(m), TRUE);
    EXPECT_EQ(CloseHandle(thread), TRUE);
    EXPECT_EQ(CloseHandle(m), TRUE);
}

TEST(Mutex, OwnerTakesItAgainAndMustReleaseAsOften)
{
    HANDLE m = CreateMutex();
    // The owner takes the mutex again with zero waits, so three takes need three releases.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);

    // What another thread's wait of 0 ms gives; a thread that did not get the
    // mutex cannot release it either.
    auto otherGets = [m] {
        DWORD got = 0;
        BOOL released = FALSE;
        auto body = [&] {
            got = WaitForSingleObject(m, 0);
            released = ReleaseMutex(m);
        };
        HANDLE t = Start(body);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        // ReleaseMutex on the other thread succeeds exactly when that thread got the mutex.
        EXPECT_EQ(released, got == WAIT_OBJECT_0 ? TRUE : FALSE);
        return got;
    };

    EXPECT_EQ(ReleaseMutex(m), TRUE);
    EXPECT_EQ(ReleaseMutex(m), TRUE);
    // After two of three releases the main thread still owns the mutex once, so the other thread
    // times out.
    EXPECT_EQ(otherGets(), WAIT_TIMEOUT);
    EXPECT_EQ(ReleaseMutex(m), TRUE);
    // The third release frees the mutex. The other thread takes it and releases it, leaving it
    // free, so the release below fails.
    EXPECT_EQ(otherGets(), WAIT_OBJECT_0);
    EXPECT_EQ(ReleaseMutex(m), FALSE);  // free again: nothing to release
    CloseHandle(m);
}

TEST(Mutex, CreationFailureAndBadHandles)
{
    SetMutexCreationFails(true);
    EXPECT_EQ(CreateMutex(), nullptr);
    // Turned off again so that later mutex creation works normally.
    SetMutexCreationFails(false);
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(ReleaseMutex(bad), FALSE);
        EXPECT_EQ(CloseHandle(bad), FALSE);
    }
}

TEST(CriticalSection, ReentrantAndExcludesOtherThreadsUntilFullyLeft)
{
    Watchdog watchdog(std::chrono::seconds(20));
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::atomic<bool> entered{false};
    auto body = [&] {
        EnterCriticalSection(&cs);
        entered = true;
        LeaveCriticalSection(&cs);
    };
    HANDLE t = Start(body);
    // One leave of two: the main thread still holds the section, so the other thread stays out
    // through a 20 ms wait.
    LeaveCriticalSection(&cs);
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    EXPECT_FALSE(entered);
    // The second leave frees the section fully, so the thread enters and finishes.
    LeaveCriticalSection(&cs);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(entered);
    CloseHandle(t);
    DeleteCriticalSection(&cs);
}

TEST(Thread, RunsWithItsParameterAndItsOwnId)
{
    Watchdog watchdog(std::chrono::seconds(20));
    struct Run {
        std::promise<void> go;
        std::shared_future<void> mayEnd;
        DWORD seenId = 0;
    } run;
    // mayEnd keeps the thread inside its body until go is set, so the zero wait below times out.
    run.mayEnd = run.go.get_future().share();
    DWORD id = 0;
    HANDLE t = CreateThread(
        [](void* p) -> DWORD {
            auto* r = static_cast<Run*>(p);
            r->seenId = GetCurrentThreadId();
            r->mayEnd.wait();
            return 0;
        },
        &run, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    run.go.set_value();
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    // The id that CreateThread wrote out equals the id the new thread saw; it is nonzero and
    // differs from the creating thread's id.
    EXPECT_EQ(run.seenId, id);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_NE(GetCurrentThreadId(), 0u);
    CloseHandle(t);

    SetThreadCreationFails(true);
    EXPECT_EQ(CreateThread([](void*) -> DWORD { return 0; }, nullptr, nullptr), nullptr);
    SetThreadCreationFails(false);
}

}  // namespace
