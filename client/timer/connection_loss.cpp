#include "client/errors/raise.h"
#include "client/session/disconnect.h"
#include "client/timer/timer.h"
#include "wire/errors.h"

#include <atomic>

namespace kel {

namespace {

constexpr uint16_t kConnectionLost = 1301;
constexpr uint16_t kKeyKelSendKeepAlive = 388;
constexpr uint16_t kKeySend = 387;

}  // namespace

void RunPendingConnectionLoss()
{
    SessionState& st = Session();
    // Taken before the tear-down, which enters the client itself.
    if (std::atomic_ref<uint16_t>(st.timer.connectionLossPending).exchange(0) == 0)
        return;
    if (st.connected == 0)
        return;  // the application's own exchange found the loss first
    st.connected = 0;
    Disconnect(true);
    RaiseClientError(nullptr, ErrorKind::NET, kConnectionLost, kKeyKelSendKeepAlive, kKeySend);
}

}  // namespace kel
