#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/navigation/position.h"
#include "client/records/record_codec.h"
#include "client/session/session_state.h"
#include "client/updates/updates.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

namespace kel {

using rt::db::Area;
using rt::db::Result;

namespace {

constexpr uint16_t kAppendPayload = 6;

Result ReadOnlyError(ClientArea* c)
{
    return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidReadonlyWorkareaOperation, 0, 0);
}

Result SetDeletedMark(Area* a, uint16_t mark)
{
    ClientArea* c = AsClient(a);
    if (c->areaFlags & kAreaFlagReadOnly)
        return ReadOnlyError(c);
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    if (a->eof)
        return rt::db::kSuccess;
    c->deleted = mark;
    if (!(c->areaFlags & kAreaFlagHot))
        if (Result r = a->table->goHot(a))
            return r;
    InvalidateKeyCaches(c);
    return rt::db::kSuccess;
}

// The server appends and locks the new record; the changes of the record left
// behind ride on the request. An append the server did not perform, or refused, leaves
// the area on its record, with its place in the cached records, and NETERR() true.
Result AppendOnServer(Area* a, bool releaseLocks)
{
    ClientArea* c = AsClient(a);
    uint8_t* payload = Session().comm.sendBuf.get() + kHeaderSize;
    PutRequestArgs(0, 0, 0, 0);
    PutU32(payload, 0);
    PutU16(payload + 4, releaseLocks ? 1 : 0);
    Exchanged answer;
    Session().pendingMove = {REQ_APPEND, kAppendPayload, &answer};
    if (Result r = a->table->goCold(a)) {
        if (answer.outcome == Outcome::Refused)  // as an append the server did not perform
            SetNetErr(true);
        return r;
    }
    if (!answer.Has(ResponseFlags::Yes)) {
        SetNetErr(true);
        c->relPending = 0;
        return rt::db::kSuccess;
    }
    int32_t recNo = 0;
    if (Result r = AnswerI32(c, answer, kHeaderSize, 0, recNo))
        return r;
    CacheReset(c, false);
    CacheResetSameTable(c);  // the new record is in the table for every area
    ClearRecordColumns(c);
    c->appendPending = 0;
    c->recNo = recNo;
    c->lastRecNo = c->recNo;
    c->atPhantom = 0;
    a->bof = a->eof = false;
    SetNetErr(false);
    return rt::db::kSuccess;
}

// The record is begun on the client; the next flush sends it as a new record, whose
// number follows the table's record count.
Result AppendOnClient(Area* a)
{
    ClientArea* c = AsClient(a);
    CacheReset(c, false);
    if (Result r = a->table->goCold(a))
        return r;
    if (Result r = KnowRecCount(c))
        return r;
    ClearRecordColumns(c);
    c->appendPending = 1;
    c->atPhantom = 0;
    if (Result r = a->table->goHot(a))
        return r;
    c->areaFlags |= kAreaFlagPut;
    a->bof = a->eof = false;
    SetNetErr(false);
    return rt::db::kSuccess;
}

}  // namespace

Result GoHot(Area* a)
{
    ClientArea* c = AsClient(a);
    if (c->areaFlags & kAreaFlagReadOnly)
        return ReadOnlyError(c);
    c->areaFlags |= kAreaFlagHot;
    if (c->cacheCount > 0)
        CacheReset(c, false);
    // A change may move the record within an order or out of its scope.
    InvalidateKeyCaches(c);
    return rt::db::kSuccess;
}

Result Append(Area* a, bool releaseLocks)
{
    ClientArea* c = AsClient(a);
    if (c->areaFlags & kAreaFlagReadOnly)
        return ReadOnlyError(c);
    InvalidateKeyCaches(c);
    const bool onServer = (c->areaFlags & kAreaFlagShared) && !(c->areaFlags & kAreaFlagFileLocked);
    if (Result r = onServer ? AppendOnServer(a, releaseLocks) : AppendOnClient(a))
        return r;
    c->relPending = 0;
    if (a->relations)
        a->table->syncChildren(a);
    return rt::db::kSuccess;
}

Result DeleteRec(Area* a) { return SetDeletedMark(a, 1); }
Result Recall(Area* a) { return SetDeletedMark(a, 0); }

}  // namespace kel
