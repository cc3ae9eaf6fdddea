#include "client/timer/client_lock.h"

#include "client/session/session_state.h"
#include "client/timer/timer.h"
#include "platform/win32/threads.h"

namespace kel {

void ClientLockInit()
{
    ClientLockState& l = Session().clientLock;
    w32::InitializeCriticalSection(&l.mainSection);
    w32::InitializeCriticalSection(&l.guardSection);
    l.lockOwner = 0;
    l.lockDepth = 0;
}

void ClientLock()
{
    ClientLockState& l = Session().clientLock;
    uint32_t self = w32::GetCurrentThreadId();
    w32::EnterCriticalSection(&l.guardSection);
    uint32_t owner = l.lockOwner;
    w32::LeaveCriticalSection(&l.guardSection);
    if (owner == self) {
        ++l.lockDepth;
        return;
    }
    w32::EnterCriticalSection(&l.mainSection);
    w32::EnterCriticalSection(&l.guardSection);
    l.lockOwner = self;
    w32::LeaveCriticalSection(&l.guardSection);
    l.lockDepth = 1;
    // A keep-alive failure that the timer thread handed over ends the session here,
    // on the application's thread; the nested entries of that tear-down skip this.
    RunPendingConnectionLoss();
}

void ClientUnlock()
{
    ClientLockState& l = Session().clientLock;
    if (--l.lockDepth != 0)
        return;
    w32::EnterCriticalSection(&l.guardSection);
    l.lockOwner = 0;
    w32::LeaveCriticalSection(&l.guardSection);
    w32::LeaveCriticalSection(&l.mainSection);
}

}  // namespace kel
