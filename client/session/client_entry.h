// Taken for the whole body of a language-level function: the ClientLock, whose outermost
// entry also ends a session that the keep-alive found lost.
#pragma once

#include "client/timer/client_lock.h"

namespace kel {

using ClientEntry = ClientLockGuard;

}  // namespace kel
