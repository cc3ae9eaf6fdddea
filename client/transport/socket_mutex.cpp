/*
 * Wraps the timer module's socketMutex: lock waits without limit, try-lock does not wait at all,
 * and unlock releases it. Each call reads the handle from the session's timer state at the moment
 * it runs.
 */
#include "client/transport/socket_mutex.h"

#include "client/session/session_state.h"
#include "platform/win32/sync.h"

namespace kel {

namespace {

TimerState& Timer() { return Session().timer; }

}  // namespace

void SocketLock()
{
    if (Timer().socketMutex != nullptr)
        w32::WaitForSingleObject(Timer().socketMutex, w32::INFINITE);
}

int SocketTryLock()
{
    w32::HANDLE mutex = Timer().socketMutex;
    return mutex != nullptr && w32::WaitForSingleObject(mutex, 0) == w32::WAIT_OBJECT_0 ? 1 : 0;
}

void SocketUnlock()
{
    if (Timer().socketMutex != nullptr)
        w32::ReleaseMutex(Timer().socketMutex);
}

}  // namespace kel
