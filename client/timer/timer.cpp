/*
 * One timer thread sleeps timerPeriod ms per pass and then runs TimerRun, which calls each due
 * callback in a fixed table of kTimerSlots entries while holding timerTableMutex. TimerRegister,
 * TimerRegisterOnce and TimerUnregister edit that table under the same mutex. tickCache is the
 * tick that each pass stamps and that CurrentTick reads. TimerInit must run first to make the
 * mutexes and set the period. TimerStop sets stopFlag, waits for the thread to end and closes
 * every mutex; the functions then go on without them.
 */
#include "client/timer/timer.h"

#include "client/timer/timer_mutex.h"
#include "client/transport/keep_alive_tick.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/sync.h"
#include "platform/win32/threads.h"
#include "platform/win32/tick.h"

#include <atomic>

namespace kel {

namespace {

// With the 10 ms period set by TimerInit, every 100th pass refreshes the keep-alive tick about
// once a second, plus the time the callbacks take.
constexpr uint32_t kPassesPerTickRefresh = 100;
constexpr w32::DWORD kTableWaitMs = 10;

TimerState& Timer() { return Session().timer; }

// Fields that both threads touch outside any mutex.
std::atomic_ref<uint16_t> StopFlag() { return std::atomic_ref<uint16_t>(Timer().stopFlag); }
std::atomic_ref<uint32_t> TickCache() { return std::atomic_ref<uint32_t>(Timer().tickCache); }

void Close(w32::HANDLE& handle)
{
    if (handle != nullptr)
        w32::CloseHandle(handle);
    handle = nullptr;
}

w32::DWORD TimerThread(void* param)
{
    // The period is read once, so a later change to timerPeriod does not reach a running thread.
    const uint32_t period = *static_cast<const uint32_t*>(param);
    uint32_t passes = 0;
    // The flag is checked only here, so a pass already under way (its sleep plus TimerRun)
    // finishes before the thread ends.
    while (StopFlag().load() == 0) {
        if (++passes == kPassesPerTickRefresh) {
            RefreshKeepAliveTick();
            passes = 0;
        }
        w32::Sleep(period);
        TimerRun();
    }
    return 0;
}

bool StartTimerThread()
{
    TimerState& t = Timer();
    // threadCreated is never reset, TimerStop included, so the thread starts at most once per
    // process.
    if (t.threadCreated != 0)
        return true;
    t.thread = w32::CreateThread(TimerThread, &t.timerPeriod, nullptr);
    if (t.thread == nullptr)
        return false;
    t.threadCreated = 1;
    return true;
}

}  // namespace

int TimerInit()
{
    TimerState& t = Timer();
    // Seeding the cache gives CurrentTick a value before the thread's first pass.
    TickCache().store(w32::GetTickCount());
    t.timerTableMutex = w32::CreateMutex();
    t.socketMutex = w32::CreateMutex();
    t.hookMutex = w32::CreateMutex();
    t.spareMutex = w32::CreateMutex();
    t.timerCount = 0;
    t.timerNow = 0;
    t.timerPeriod = 10;
    bool all =
        t.timerTableMutex != nullptr && t.socketMutex != nullptr && t.hookMutex != nullptr && t.spareMutex != nullptr;
    // Any mutex that could not be made stays nullptr; the mutexes that were made stay open.
    return all ? 0 : 1;
}

int TimerStart()
{
    if (!StartTimerThread())
        w32::MessageBox("Error while starting timer thread.", "Kelvaran client message",
                        w32::MB_OK | w32::MB_ICONWARNING);
    // timerRunning is set and 1 is returned even when the thread did not start; without the
    // thread, no callback runs.
    Timer().timerRunning = 1;
    return 1;
}

void TimerStop()
{
    TimerState& t = Timer();
    StopFlag().store(1);
    // The thread ends after its current pass; nothing it uses may go before that.
    if (t.thread != nullptr) {
        w32::WaitForSingleObject(t.thread, w32::INFINITE);
        Close(t.thread);
    }
    t.timerCount = 0;
    t.timerRunning = 0;
    Close(t.socketMutex);
    Close(t.hookMutex);
    Close(t.spareMutex);
    Close(t.timerTableMutex);
    // Its other user, the thread, has ended; a later KeepAliveTick makes it again.
    Close(t.tickMutex);
}

void TimerRun()
{
    TimerState& t = Timer();
    TickCache().store(w32::GetTickCount());
    // The pass waits at most 10 ms for the table and is skipped when another holder keeps it
    // longer; when the mutex does not exist, the pass runs unlocked.
    const bool held = TakeMutex(t.timerTableMutex, kTableWaitMs);
    if (t.timerTableMutex != nullptr && !held)
        return;
    if (t.timerCount != 0) {
        // Every entry in the pass is compared against this one tick.
        t.timerNow = CurrentTick();
        for (uint32_t i = 0; i < t.timerCount; ++i) {
            TimerEntry& e = t.table[i];
            // An entry is due once periodMs have passed since lastRun. A new entry has lastRun 0,
            // so at tick 1000000 with a period of 5000 it runs on the first pass.
            if (t.timerNow - e.lastRun < e.periodMs)
                continue;
            // A nonzero return leaves lastRun unchanged, so that callback is due again on the next
            // pass.
            if (e.callback(t.timerNow) == 0)
                e.lastRun = t.timerNow;
        }
    }
    if (held)
        w32::ReleaseMutex(t.timerTableMutex);
}

int TimerRegister(TimerCallback callback, uint32_t periodMs, uint32_t flags)
{
    TimerState& t = Timer();
    const bool held = TakeMutex(t.timerTableMutex, w32::INFINITE);
    int result = -1;
    // TimerRegister does not look for duplicates; the same callback can fill several slots.
    if (t.timerCount < kTimerSlots) {
        t.table[t.timerCount++] = TimerEntry{callback, periodMs, 0, flags};
        result = 0;
    }
    if (held)
        w32::ReleaseMutex(t.timerTableMutex);
    return result;
}

int TimerRegisterOnce(TimerCallback callback, uint32_t periodMs, uint32_t flags)
{
    TimerState& t = Timer();
    const bool held = TakeMutex(t.timerTableMutex, w32::INFINITE);
    bool present = false;
    // The search and the TimerRegister it may call both run while this thread owns the mutex. A
    // Windows mutex lets its owner wait on it again, so two threads cannot both add the same
    // callback.
    for (uint32_t i = 0; i < t.timerCount && !present; ++i)
        present = t.table[i].callback == callback;
    int result = present ? 0 : TimerRegister(callback, periodMs, flags);
    if (held)
        w32::ReleaseMutex(t.timerTableMutex);
    return result;
}

void TimerUnregister(TimerCallback callback)
{
    TimerState& t = Timer();
    const bool held = TakeMutex(t.timerTableMutex, w32::INFINITE);
    // Only the first matching entry goes. The later entries shift down to keep the table packed,
    // and the freed last slot is cleared.
    for (uint32_t i = 0; i < t.timerCount; ++i) {
        if (t.table[i].callback != callback)
            continue;
        for (uint32_t j = i + 1; j < t.timerCount; ++j)
            t.table[j - 1] = t.table[j];
        t.table[--t.timerCount] = TimerEntry{};
        break;
    }
    if (held)
        w32::ReleaseMutex(t.timerTableMutex);
}

uint32_t CurrentTick()
{
    // Loads repeat until two loads in a row agree; a store that lands between them costs one more
    // load.
    uint32_t a = TickCache().load();
    for (uint32_t b = TickCache().load(); a != b; b = TickCache().load())
        a = b;
    return a;
}

}  // namespace kel
