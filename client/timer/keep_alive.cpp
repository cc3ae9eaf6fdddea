/*
 * The keep-alive runs on the timer thread. KelSendKeepAlive sends a keep-alive frame once no frame
 * has gone out for over 40 s, and records a broken send in keepAliveFailed. KeepAliveWatch turns
 * that mark into connectionLossPending, which the application's thread acts on under the
 * ClientLock. RegisterKeepAliveCallbacks clears both marks and adds both callbacks under the
 * timer-table mutex.
 */
#include "client/timer/timer.h"

#include "client/timer/timer_mutex.h"
#include "client/transport/keep_alive_tick.h"
#include "client/transport/socket_mutex.h"
#include "platform/win32/sockets.h"
#include "platform/win32/sync.h"
#include "wire/frame.h"

#include <atomic>

namespace kel {

namespace {

constexpr uint32_t kKeepAliveIdleMs = 40000;
constexpr uint32_t kKeepAlivePeriodMs = 5000;
constexpr uint32_t kWatchPeriodMs = 1000;
constexpr uint32_t kLoginTimerFlags = 3;

TimerState& Timer() { return Session().timer; }

std::atomic_ref<uint16_t> KeepAliveFailed() { return std::atomic_ref<uint16_t>(Timer().keepAliveFailed); }
std::atomic_ref<uint16_t> LossPending() { return std::atomic_ref<uint16_t>(Timer().connectionLossPending); }

void SetBlocking(w32::SOCKET s, bool blocking)
{
    uint32_t nonBlocking = blocking ? 0 : 1;
    w32::ioctlsocket(s, w32::FIONBIO, &nonBlocking);
}

}  // namespace

// A busy socket mutex returns 1, which leaves the entry's lastRun unchanged in TimerRun, so the
// callback runs again on the next pass instead of 5000 ms later.
int KelSendKeepAlive(uint32_t)
{
    const uint32_t t = KeepAliveTick();
    if (SocketTryLock() == 0)
        return 1;
    TransportState& tr = Session().transport;
    // Unsigned subtraction survives the tick's wrap: last 0xFFFFF000 and now 0x00009000 give
    // 0xA000 = 40960, which is over 40000, so a frame is sent.
    if (t - tr.lastSendTick > kKeepAliveIdleMs) {
        // Non-blocking, so that a full socket buffer cannot stall the timer thread while it holds
        // the socket mutex.
        SetBlocking(tr.serverSocket, false);
        int sent = w32::send(tr.serverSocket, reinterpret_cast<const char*>(KeepAliveFrame.data()),
                             static_cast<int>(KeepAliveFrame.size()), 0);
        if (sent == static_cast<int>(KeepAliveFrame.size())) {
            SetBlocking(tr.serverSocket, true);
            tr.lastSendTick = t;
        } else if (sent == w32::SOCKET_ERROR && w32::WSAGetLastError() == w32::WSAHOST_NOT_FOUND) {
            SetBlocking(tr.serverSocket, true);  // tried again at the next check
        } else {
            // Nothing or half a frame went out: the stream is broken either way.
            KeepAliveFailed().store(1);
        }
    }
    SocketUnlock();
    return 0;
}

int KeepAliveWatch(uint32_t)
{
    // The exchange reads and clears in one step, so a failure stored by the sending callback is
    // never lost between the read and the clear.
    if (KeepAliveFailed().exchange(0) != 0)
        LossPending().store(1);
    return 0;
}

int RegisterKeepAliveCallbacks()
{
    TimerState& t = Timer();
    // When the mutex does not exist, held is false and the table is changed without it.
    const bool held = TakeMutex(t.timerTableMutex, w32::INFINITE);
    // A failure of an earlier session must not end this one.
    KeepAliveFailed().store(0);
    LossPending().store(0);
    int result = TimerRegisterOnce(KelSendKeepAlive, kKeepAlivePeriodMs, kLoginTimerFlags);
    // result keeps the first registration's 0 or -1; a failure of the second registration turns it
    // to -1.
    if (TimerRegisterOnce(KeepAliveWatch, kWatchPeriodMs, kLoginTimerFlags) != 0)
        result = -1;
    if (held)
        w32::ReleaseMutex(t.timerTableMutex);
    return result;
}

}  // namespace kel
