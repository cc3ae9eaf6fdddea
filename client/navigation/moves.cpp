#include "client/navigation/moves.h"

#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/exchange/exec_cmd.h"
#include "client/records/record_codec.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "platform/runtime/set.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <algorithm>
#include <array>
#include <span>

namespace kel {

using rt::db::Area;
using rt::db::Result;

namespace {

constexpr uint16_t kSkipPayload = 6;

// The server's SET DELETED mode follows the runtime's before a move.
void CheckDeletedMode()
{
    auto& st = Session();
    const uint16_t mode = rt::setDeleted() ? 1 : 0;
    if (!st.keyFillActive && mode != st.serverDeletedMode)
        SetDeletedMode(mode);
}

void InvalidateKeyNo(ClientArea* c) { c->areaState &= ~kAreaStateKeyNoValid; }

// Flushes the record and sends the move with its payload; the cache's current
// record then becomes the area's record. An area without a table on the server
// has no record to move to; without a connection nothing is sent.
Result Move(Area* a, uint16_t code, std::span<const uint8_t> payload = {})
{
    if (!AsClient(a)->cacheSlots)
        return rt::db::kFailure;
    if (Result r = a->table->goCold(a))
        return r;
    if (!Session().connected)
        return kNotConnected;
    uint8_t* frame = Session().comm.sendBuf.get();
    std::copy(payload.begin(), payload.end(), frame + kHeaderSize);
    PutRequestArgs(0, 0, 0, 0);
    if (Result r = ExecCmd(code, int16_t(a->areaNo - 1), uint16_t(kHeaderSize + payload.size())))
        return r;
    DecodeRecord(AsClient(a));
    return rt::db::kSuccess;
}

}  // namespace

Result GoTop(Area* a)
{
    ClientArea* c = AsClient(a);
    CheckDeletedMode();
    if (Result r = Move(a, REQ_GO_TOP))
        return r;
    c->relPending = 0;
    InvalidateKeyNo(c);
    if (!a->eof && c->focusOrder != -1) {
        c->keyNoCache = 1;
        c->areaState = (c->areaState | kAreaStateKeyNoValid) & ~kAreaStateKeyNoRaw;
    }
    return rt::db::kSuccess;
}

Result GoBottom(Area* a)
{
    ClientArea* c = AsClient(a);
    CheckDeletedMode();
    if (Result r = Move(a, REQ_GO_BOTTOM))
        return r;
    c->relPending = 0;
    InvalidateKeyNo(c);
    return rt::db::kSuccess;
}

Result Skip(Area* a, int32_t n)
{
    CheckDeletedMode();
    ResolvePendingRelation(a);
    std::array<uint8_t, kSkipPayload> payload{};
    PutU32(payload.data(), uint32_t(n));
    return Move(a, REQ_SKIP, payload);
}

}  // namespace kel
