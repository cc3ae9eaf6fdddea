// Win32 stand-in: mutexes and critical sections.
#pragma once

#include <pthread.h>

#include "platform/win32/handle.h"

namespace w32 {

// An unnamed mutex, not owned when created; nullptr when it cannot be made.
// Its owner may take it again without blocking and must release it as often.
// WaitForSingleObject takes it (WAIT_OBJECT_0) or gives WAIT_TIMEOUT. A mutex
// whose owner ends without releasing it stays owned (no abandoned state).
HANDLE CreateMutex();

// FALSE when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Test switch: while set, CreateMutex fails.
void SetMutexCreationFails(bool fails);

// Re-entrant for its owner, like the system's critical section.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

}  // namespace w32
