// Internal: the kernel object behind a HANDLE.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/win32/handle.h"

namespace w32 {

struct Object {
    virtual ~Object() = default;
    virtual DWORD wait(DWORD milliseconds) { return WAIT_FAILED; }
    // False for objects that outlive every handle (standard input).
    virtual bool closable() const { return true; }
};

// Waits on cv until ready() holds or the milliseconds pass (INFINITE: no limit).
template <class Ready>
bool WaitUntilReady(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD milliseconds, Ready ready)
{
    if (milliseconds == INFINITE) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

}  // namespace w32
