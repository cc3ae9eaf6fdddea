// The timer thread, its table of periodic callbacks and the keep-alive; TimerInit makes
// the SocketMutex that the transport holds (transport/socket_mutex.h). Lock order:
// ClientLock, TimerTableMutex, SocketMutex, TickMutex.
#pragma once

#include "client/session/session_state.h"

#include <cstdint>

namespace kel {

int TimerInit();   // 0, or 1 when a mutex could not be created
int TimerStart();  // starts the thread once per process; 1
void TimerStop();  // stops the thread for good and closes its mutexes
int TimerRegister(TimerCallback callback, uint32_t periodMs, uint32_t flags);  // 0, or -1 when full
void TimerUnregister(TimerCallback callback);
// Like TimerRegister, but an entry with that callback already there is kept as it is (0).
int TimerRegisterOnce(TimerCallback callback, uint32_t periodMs, uint32_t flags);
void TimerRun();  // one pass of the timer thread

uint32_t CurrentTick();  // the tick of the timer thread's last pass

// Timer callbacks that every successful log-in registers.
int KelSendKeepAlive(uint32_t tick);  // period 5000 ms
int KeepAliveWatch(uint32_t tick);    // period 1000 ms; hands a failed keep-alive over

// After every successful log-in: forgets a keep-alive failure of an earlier session
// and registers both callbacks, each unless it is already in the table. 0, or -1
// when the table had no room.
int RegisterKeepAliveCallbacks();

// On the application's thread, under the ClientLock: when the keep-alive failed,
// ends the session in its lost form and raises NET 1301 ("KelSendKeepAlive",
// "Send"). The outermost ClientLock of every entry into the client calls it.
void RunPendingConnectionLoss();

}  // namespace kel
