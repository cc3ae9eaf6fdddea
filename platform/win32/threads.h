// Win32 stand-in: threads, thread ids and sleeping.
#pragma once

#include "platform/win32/handle.h"

namespace w32 {

using ThreadProc = DWORD (*)(void* param);

// Starts proc(param) on a new thread. Returns its handle (waitable: signalled
// when proc has returned) and stores its id in *threadId when given; nullptr
// when the thread cannot be created.
HANDLE CreateThread(ThreadProc proc, void* param, DWORD* threadId);

// Id of the calling thread: never 0, unique while the process runs.
DWORD GetCurrentThreadId();

void Sleep(DWORD milliseconds);

// Test switch: while set, CreateThread fails.
void SetThreadCreationFails(bool fails);

}  // namespace w32
