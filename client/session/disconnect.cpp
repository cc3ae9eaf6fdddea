#include "client/session/disconnect.h"

#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/session/session_state.h"
#include "client/timer/timer.h"
#include "client/transport/net.h"
#include "platform/runtime/db/areas.h"
#include "wire/codes.h"
#include "wire/error_keys.h"

namespace kel {

namespace {

constexpr int16_t kNoAreaIndex = -1;

// Closes every client work area the way the runtime closes the current one, except one
// whose own close led here; its entry goes whatever close answered. An area with a
// method under way leaves the session but stays open in the runtime: the method and
// its caller still hold it. It is detached: its table counts as closed on the server,
// so that its later close sends nothing, even in a new session, and every operation on
// it fails until then.
void CloseClientAreas()
{
    auto& table = Session().areaTable;
    for (size_t i = 0; i < table.size(); ++i) {
        ClientArea* a = table[i];
        if (!a || (a->areaState & kAreaStateClosing))
            continue;
        if (a->methodDepth > 0) {
            a->areaState = (a->areaState | kAreaStateLost) & ~kAreaStateOpen;
            a->relPending = 0;
            PlaceDetached(&a->area);
            table[i] = nullptr;
            continue;
        }
        const auto areaNo = uint16_t(i + 1);
        rt::db::selectArea(areaNo);
        rt::db::closeArea(areaNo);
        table[i] = nullptr;
    }
}

}  // namespace

void ClearHotFlags()
{
    for (ClientArea* a : Session().areaTable)
        if (a)
            a->areaFlags &= ~kAreaFlagHot;
}

uint16_t Logout()
{
    if (!Session().connected)
        return kNotConnected;
    PutRequestArgs(0, 0, 0, 0);
    return ExecCmd(REQ_LOGOUT, kNoAreaIndex, uint16_t(kHeaderSize));
}

void Disconnect(bool lost)
{
    auto& st = Session();
    const uint16_t current = rt::db::currentAreaNo();
    if (lost)
        ClearHotFlags();
    if (!lost && !st.connected)
        return;
    CloseClientAreas();
    rt::db::selectArea(current);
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

rt::db::Result DetachedAreaFails()
{
    // A move that a method left for the refused area's flush goes nowhere: no later flush,
    // of this session or the next, sends it.
    Session().pendingMove = {};
    const uint16_t r = RaiseClientError(nullptr, ErrorKind::NET, SubCode::NotConnectedToKelvaran, 0, 0);
    return r ? r : rt::db::kFailure;
}

uint16_t SetDeletedMode(uint16_t mode)
{
    auto& st = Session();
    if (!st.connected)
        return RaiseClientError(nullptr, ErrorKind::NET, SubCode::NotConnectedToKelvaran, 0, 0);
    if (mode == st.serverDeletedMode)
        return 0;
    PutRequestArgs(0, mode, 0, 0);
    // The mode is the server's only once it took it; a refusal leaves everything as it was.
    if (const uint16_t r = ExecCmdDone(REQ_SET_DELETED, kNoAreaIndex, uint16_t(kHeaderSize)))
        return r;
    st.serverDeletedMode = mode;
    CacheResetAll();  // the server's batches follow the new mode; their cursors stay
    return 0;
}

}  // namespace kel
