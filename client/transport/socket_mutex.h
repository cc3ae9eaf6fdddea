// The SocketMutex, held by every frame send and receive and tried by the keep-alive. The
// timer module makes it (TimerInit) and closes it (TimerStop). Lock and unlock do nothing
// when the mutex does not exist; try-lock then reports busy (0).
#pragma once

namespace kel {

void SocketLock();
int SocketTryLock();
void SocketUnlock();

}  // namespace kel
