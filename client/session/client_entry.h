// Taken for the whole body of a language-level function: the ClientLock, and the
// tear-down that a failed keep-alive left for the application's thread.
#pragma once

#include "client/timer/client_lock.h"
#include "client/timer/timer.h"

namespace kel {

class ClientEntry {
public:
    ClientEntry() { RunPendingConnectionLoss(); }

private:
    ClientLockGuard lock_;
};

}  // namespace kel
