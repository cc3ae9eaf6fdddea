/*
 * Native functions that return the client's version parts and two fixed start-up flags, each while
 * holding a ClientLockGuard, and KELEXITFUN, which reads and may set the session's exit flag
 * without the lock.
 */
#include "client/startup/startup_functions.h"

#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/extend.h"

namespace kel {

namespace {

void ReturnLocked(int value)
{
    ClientLockGuard lock;
    rt::retInt(value);
}

void ReturnFalseLocked()
{
    ClientLockGuard lock;
    rt::retLogical(false);
}

}  // namespace

void KELCLTVMAJ() { ReturnLocked(kClientVersion.major); }
void KELCLTVMIN() { ReturnLocked(kClientVersion.minor); }
void KELCLTVBFX() { ReturnLocked(kClientVersion.fix); }
void KELCLTVPTH() { ReturnLocked(kClientVersion.patchCode); }
void KELTRMMODE() { ReturnFalseLocked(); }
void KELNOALOG() { ReturnFalseLocked(); }

void KELEXITFUN()
{
    // Bound by reference so that a logical argument changes the session's flag; the old value is
    // read first and is what is returned.
    uint16_t& flag = Session().exitFlag;
    bool old = flag != 0;
    if (rt::pcount() >= 1 && rt::isParamLogical(1))
        flag = rt::parLogical(1) ? 1 : 0;
    rt::retLogical(old);
}

void EmptyHook() {}

}  // namespace kel
