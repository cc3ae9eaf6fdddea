/*
 * Mutex handles are MutexObject records: an owner thread id and a depth, guarded by m, with cv
 * waking waiters. wait, reached through the Object interface, takes or re-enters the mutex;
 * release undoes one level. Critical sections are recursive pthread mutexes. creationFails lets
 * tests make CreateMutex fail.
 */
#include "platform/win32/sync.h"

#include <atomic>

#include "platform/win32/object.h"
#include "platform/win32/threads.h"

namespace w32 {

namespace {

std::atomic<bool> creationFails{false};

struct MutexObject : Object {
    std::mutex m;
    std::condition_variable cv;
    DWORD owner = 0;  // thread id, 0 when free
    DWORD depth = 0;

    DWORD wait(DWORD milliseconds) override
    {
        DWORD self = GetCurrentThreadId();
        std::unique_lock lock(m);
        // Its owner re-enters without waiting; depth counts the releases still owed.
        if (owner == self) {
            ++depth;
            return WAIT_OBJECT_0;
        }
        if (!WaitUntilReady(lock, cv, milliseconds, [&] { return owner == 0; }))
            return WAIT_TIMEOUT;
        owner = self;
        depth = 1;
        return WAIT_OBJECT_0;
    }

    bool release()
    {
        std::lock_guard lock(m);
        if (owner != GetCurrentThreadId())
            return false;
        // Only the release that brings depth to 0 frees the mutex, and one waiter is woken because
        // only one can take it.
        if (--depth == 0) {
            owner = 0;
            cv.notify_one();
        }
        return true;
    }
};

}  // namespace

HANDLE CreateMutex()
{
    if (creationFails)
        return nullptr;
    return new MutexObject;
}

BOOL ReleaseMutex(HANDLE mutex)
{
    // Handles of other object kinds give null from dynamic_cast, so the result is FALSE.
    auto* object = dynamic_cast<MutexObject*>(mutex == INVALID_HANDLE_VALUE ? nullptr : mutex);
    return object != nullptr && object->release() ? TRUE : FALSE;
}

void SetMutexCreationFails(bool fails) { creationFails = fails; }

void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_lock(&section->mutex); }

void LeaveCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_unlock(&section->mutex); }

void DeleteCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_destroy(&section->mutex); }

}  // namespace w32
