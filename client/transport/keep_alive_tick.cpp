#include "client/transport/keep_alive_tick.h"

#include "client/session/session_state.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"

#include <atomic>

namespace kel {

namespace {

TimerState& Timer() { return Session().timer; }

// The TickMutex, created on first use by whichever thread comes first; nullptr
// when it cannot be created.
w32::HANDLE TickMutex()
{
    std::atomic_ref<w32::HANDLE> slot(Timer().tickMutex);
    w32::HANDLE mutex = slot.load();
    if (mutex != nullptr)
        return mutex;
    w32::HANDLE made = w32::CreateMutex();
    if (made == nullptr)
        return nullptr;
    if (slot.compare_exchange_strong(mutex, made))
        return made;
    w32::CloseHandle(made);  // the other thread was first
    return mutex;
}

}  // namespace

void RefreshKeepAliveTick()
{
    w32::HANDLE mutex = TickMutex();
    if (mutex == nullptr)
        return;
    uint32_t now = w32::GetTickCount();
    w32::WaitForSingleObject(mutex, w32::INFINITE);
    Timer().keepAliveTickValue = now;
    w32::ReleaseMutex(mutex);
}

uint32_t KeepAliveTick()
{
    w32::HANDLE mutex = TickMutex();
    if (mutex == nullptr)
        return Timer().keepAliveTickValue;  // nobody can have written it
    uint32_t now = w32::GetTickCount();
    w32::WaitForSingleObject(mutex, w32::INFINITE);
    if (Timer().keepAliveTickValue == 0)
        Timer().keepAliveTickValue = now;
    uint32_t tick = Timer().keepAliveTickValue;
    w32::ReleaseMutex(mutex);
    return tick;
}

}  // namespace kel
