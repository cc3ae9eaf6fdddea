// Taking a timer-module mutex that may not exist (creation failed, or after TimerStop).
#pragma once

#include "platform/win32/sync.h"

namespace kel {

// True when the mutex exists and is held afterwards.
inline bool TakeMutex(w32::HANDLE mutex, w32::DWORD milliseconds)
{
    return mutex != nullptr && w32::WaitForSingleObject(mutex, milliseconds) == w32::WAIT_OBJECT_0;
}

}  // namespace kel
