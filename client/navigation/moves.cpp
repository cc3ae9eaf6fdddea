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

#include <cstring>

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

// Flushes the record and sends the move whose payload is in sendBuf; the cache's
// current record then becomes the area's record.
Result Move(Area* a, uint16_t code, uint16_t payloadLength)
{
    if (Result r = a->table->goCold(a))
        return r;
    PutRequestArgs(0, 0, 0, 0);
    if (Result r = ExecCmd(code, int16_t(a->areaNo - 1), uint16_t(kHeaderSize + payloadLength)))
        return r;
    DecodeRecord(AsClient(a));
    return rt::db::kSuccess;
}

}  // namespace

Result GoTop(Area* a)
{
    ClientArea* c = AsClient(a);
    CheckDeletedMode();
    if (Result r = Move(a, REQ_GO_TOP, 0))
        return r;
    c->relPending = 0;
    InvalidateKeyNo(c);
    if (!a->eof && c->focusOrder != -1) {
        c->keyNoCache = 1;
        c->areaState = (c->areaState | kAreaStateKeyNoValid) & ~kAreaStateKeyNoRaw;
    }
    return rt::db::kSuccess;
}

Result Skip(Area* a, int32_t n)
{
    CheckDeletedMode();
    ResolvePendingRelation(a);
    uint8_t* payload = Session().comm.sendBuf + kHeaderSize;
    PutU32(payload, uint32_t(n));
    PutU16(payload + 4, 0);
    return Move(a, REQ_SKIP, kSkipPayload);
}

}  // namespace kel
