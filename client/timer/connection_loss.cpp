#include "client/errors/raise.h"
#include "client/session/disconnect.h"
#include "client/timer/timer.h"
#include "wire/error_keys.h"

#include <atomic>

namespace kel {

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
    RaiseClientError(nullptr, ErrorKind::NET, SubCode::NetworkConnectionLost, TextKey::KelSendKeepAlive,
                     TextKey::KeepAliveSend);
}

}  // namespace kel
