#include "client/session/disconnect.h"

#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/session/session_state.h"
#include "client/timer/timer.h"
#include "client/transport/net.h"
#include "client/wire/codes.h"

namespace kel {

namespace {

constexpr int16_t kNoAreaIndex = -1;

}  // namespace

uint16_t Logout()
{
    if (!Session().connected)
        return kNotConnected;
    PutRequestArgs(0, 0, 0, 0);
    return ExecCmd(REQ_LOGOUT, kNoAreaIndex, uint16_t(kHeaderSize));
}

// The client work areas (closed here, or dropped in the lost form) come with the drivers.
void Disconnect(bool lost)
{
    auto& st = Session();
    if (!lost && !st.connected)
        return;
    st.clientId = kNoClient;
    if (st.connected)
        Logout();
    TimerUnregister(KelSendKeepAlive);
    NetClose();
    FreeScramble(st.scramble);
    st.connected = 0;
    st.sessionId = 0;
    st.serverErrorNumber = 0;
    st.dbKind = 0;
    st.serverInfo.flag0040 = false;
}

uint16_t SetDeletedMode(uint16_t mode)
{
    auto& st = Session();
    if (!st.connected)
        return RaiseClientError(nullptr, ErrorKind::NET, kNotConnected, 0, 0);
    if (mode == st.serverDeletedMode)
        return 0;
    st.serverDeletedMode = mode;
    PutRequestArgs(0, mode, 0, 0);
    return ExecCmd(REQ_SET_DELETED, kNoAreaIndex, uint16_t(kHeaderSize));
}

}  // namespace kel
