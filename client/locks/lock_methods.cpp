/*
 * Implements the lock, unlock and rawlock methods of a client area over REQ_LOCK, REQ_UNLOCK and
 * REQ_REC_STATUS exchanges. Lock and Unlock first resolve a pending relation and call goCold
 * before asking the server. An area opened without sharing answers every lock as granted without
 * any exchange. Lock builds the request kind from the method and the phantom position, and
 * TakeLockAnswer then keeps the file-lock mark and end-of-data record and, for a granted lock
 * touching the current record, reloads that record from the answer. RawLock maps raw actions onto
 * the area's own lock and unlock methods.
 */
#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/exchange/exec_cmd.h"
#include "client/locks/lock_frames.h"
#include "client/locks/locks.h"
#include "client/records/column_values.h"
#include "client/records/record_codec.h"
#include "client/records/record_numbers.h"
#include "client/session/session_state.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/wire_text.h"

#include <algorithm>
#include <limits>

namespace kel {

using rt::db::Area;
using rt::db::LockInfo;
using rt::db::Result;

namespace {

constexpr size_t kBlockCountOffset = 14;
constexpr size_t kStatusOffset = 10;

int16_t AreaIndex(const ClientArea* c) { return int16_t(c->area.areaNo - 1); }
bool Shared(const ClientArea* c) { return c->areaFlags & kAreaFlagShared; }

// A null or non-numeric item gives 0; out-of-range values clamp, so 5000000000 becomes 2147483647.
int32_t NumberOf(const rt::Item* v)
{
    if (!v || !v->isNumeric())
        return 0;
    return int32_t(
        std::clamp<int64_t>(v->asLong(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The record rawlock names, as the line's unlock takes it.
#if KEL_RT_SLOTS == 100
rt::db::UnlockRecord UnlockOf(int32_t n, rt::Item& holder)
{
    // The returned pointer refers to the caller's holder, which must outlive the unlock call it is
    // passed to.
    holder = rt::Item::longNum(n);
    return &holder;
}
#else
// On this runtime line the unlock record is a plain number, so Unlock's NumberOf call passes it
// through unchanged.
int32_t NumberOf(int32_t n) { return n; }
rt::db::UnlockRecord UnlockOf(int32_t n, rt::Item&) { return n; }
#endif

uint16_t LockKind(const ClientArea* c, uint16_t method, int32_t n)
{
    const uint16_t phantom = c->atPhantom ? kLockKindPhantom : 0;
    switch (method) {
    case rt::db::kLockRecordExclusive: return kLockKindExclusive | kLockKindCurrent | phantom;
    case rt::db::kLockFile: return kLockKindFile | phantom;
    // A lock of the current record, say 7 with recNo 7, carries the current and phantom bits; any
    // other record is a plain record lock.
    default: return n == c->recNo ? uint16_t(kLockKindRecord | kLockKindCurrent | phantom) : kLockKindRecord;
    }
}

// The current record as the grant brings it; the memo texts are read again when asked
// for, and nothing of the record waits to be sent.
uint16_t RefreshCurrent(ClientArea* c)
{
    // The decode result is returned only after the clearing below, which happens even when
    // decoding fails.
    const uint16_t r = DecodeChanges(c);
    for (uint16_t i = 0; i < c->transferCount; ++i) {
        ColumnSlot& col = c->columns[c->transferList[i]];
        if (col.type == kColMemo)
            FreeMemoText(col);
    }
    c->chFlds = 0;
    c->changedMemos = 0;
    // Both the transfer columns and the key columns after them in transferList lose their changed
    // mark.
    for (size_t i = 0; i < size_t(c->transferCount) + c->keyColumnCount; ++i)
        c->columns[c->transferList[i]].flags &= ~ColumnFlags::Changed;
    CacheReset(c, false);
    return r;
}

// Rawlock's lock: 0 granted, 1 refused, else the failure.
Result LockFor(Area* a, uint16_t method)
{
    // table->lock fills info.result; a refusal becomes kFailure, while a lock failure is passed on
    // as is.
    LockInfo info{nullptr, method, false};
    if (Result r = a->table->lock(a, &info))
        return r;
    return info.result ? rt::db::kSuccess : rt::db::kFailure;
}

#if KEL_RT_SLOTS == 100
// Rawlock's test: 0 when the record could be locked, 1 when another holds it, else the
// failure.
Result RecordTest(Area* a, int32_t n)
{
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    bool free = false;
    if (Result r = RecordLockFree(AsClient(a), n, free))
        return r;
    return free ? rt::db::kSuccess : rt::db::kFailure;
}
#endif

}  // namespace

uint16_t TakeLockAnswer(ClientArea* c, const Exchanged& e, uint16_t method, int32_t n, bool& granted)
{
    const BoundedReader answer{e.Frame()};
    const uint16_t flags = e.Flags();
    // A granted file lock brings the end-of-data record number.
    int32_t endOfData = 0;
    // The end-of-data number is read only for a granted file lock; a bad value stops here, before
    // any flag changes.
    if (method == rt::db::kLockFile && (flags & ResponseFlags::Granted))
        if (const uint16_t r = AnswerI32(c, e, kHeaderSize, 0, endOfData))
            return r;
    // A record lock beside the others keeps the file lock on the server, and so here.
    if (method != rt::db::kLockRecordAdd)
        c->areaFlags &= ~kAreaFlagFileLocked;
    granted = flags & ResponseFlags::Granted;
    if (!granted)
        return 0;
    if (method == rt::db::kLockFile) {
        c->areaFlags |= kAreaFlagFileLocked;
        c->lastRecNo = RecNoBefore(endOfData);
        c->areaState |= kAreaStateRecCount;
    }
    // A granted lock of another record leaves the current record as it is.
    if (method == rt::db::kLockRecordAdd && n != c->recNo)
        return 0;
    // Off the phantom position, the current record is reloaded from the grant.
    if (!c->atPhantom)
        return RefreshCurrent(c);
    // On the phantom position only records the answer holds can make a current record.
    if ((method != rt::db::kLockRecordAdd && (flags & ResponseFlags::Yes)) || answer.U16(kBlockCountOffset) == 0)
        return 0;
    if (const uint16_t r = CacheStore(c, e.Frame()))
        return r;
    return DecodeRecord(c);
}

Result Lock(Area* a, LockInfo* info)
{
    ClientArea* c = AsClient(a);
    const bool known = info->method == rt::db::kLockRecordExclusive || info->method == rt::db::kLockFile ||
                       info->method == rt::db::kLockRecordAdd;
    const uint16_t method = known ? info->method : uint16_t(rt::db::kLockRecordAdd);
    const int32_t n = info->method == rt::db::kLockRecordAdd ? NumberOf(info->recId) : 0;
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    // When goCold fails, the lock is reported as not granted and its failure is returned.
    if (Result r = a->table->goCold(a)) {
        info->result = false;
        return r;
    }
    if (!Shared(c)) {
        info->result = true;
        return rt::db::kSuccess;
    }
    PutLockRequest(LockKind(c, method, n), method == rt::db::kLockRecordAdd ? n : c->recNo);
    const Exchanged e = Exchange(REQ_LOCK, AreaIndex(c), kRecordRequestLength);
    if (e.result)
        return e.result;
    bool granted = false;
    const uint16_t r = TakeLockAnswer(c, e, method, n, granted);
    info->result = granted;
    return r;
}

Result Unlock(Area* a, rt::db::UnlockRecord record)
{
    ClientArea* c = AsClient(a);
    const int32_t n = NumberOf(record);
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    if (!Shared(c))
        return a->table->goCold(a);
    PutUnlockRequest(n);
    Exchanged answer;
    // The unlock request is left in pendingMove, together with the local answer, for goCold to
    // carry. The answer is read only after goCold returns, so this must come before that call.
    Session().pendingMove = {REQ_UNLOCK, kUnlockPayload, &answer};
    if (Result r = a->table->goCold(a))
        return r;
    // Record 0 releases every lock, the file lock included.
    if (n == 0)
        c->areaFlags &= ~kAreaFlagFileLocked;
    // When the answer carries a record number, it replaces recNo.
    if (answer.Has(ResponseFlags::RecNo))
        return AnswerI32(c, answer, kHeaderSize, 0, c->recNo);
    return rt::db::kSuccess;
}

Result RecordLockFree(ClientArea* c, int32_t n, bool& free)
{
    free = true;
    if (n == 0)
        n = c->recNo;
    // An exclusive or file-locked area can lock any record, so the record counts as free without
    // an exchange.
    if (!Shared(c) || (c->areaFlags & kAreaFlagFileLocked))
        return rt::db::kSuccess;
    PutRecordQuery(kRecStatusLocked, n);
    if (Result r = ExecCmdDone(REQ_REC_STATUS, AreaIndex(c), kRecordRequestLength))
        return r;
    if (BoundedReader{ReceivedAnswer()}.U16(kStatusOffset) == 0)
        return rt::db::kSuccess;
    // Locked: by this area, or by another.
    PutRecordQuery(0, 0);
    if (Result r = ExecCmdDone(REQ_LOCK_LIST, AreaIndex(c), kLockListRequestLength))
        return r;
    const auto own = WholeLockList(ReceivedAnswer());
    if (!own)
        return MalformedAnswer(c, 0);
    // A locked record counts as free when it is in the area's own list: record 12 with own locks
    // {3, 12} is free.
    free = std::find(own->begin(), own->end(), n) != own->end();
    return rt::db::kSuccess;
}

Result RawLock(Area* a, uint16_t action, int32_t recNo)
{
    rt::Item holder;
    switch (action) {
    case rt::db::kRawFileLock: return LockFor(a, rt::db::kLockFile);
    case rt::db::kRawRecordLock: return LockFor(a, rt::db::kLockRecordExclusive);
    case rt::db::kRawFileUnlock:
    // Both raw unlock actions pass recNo as given to the area's own unlock method.
    case rt::db::kRawRecordUnlock: return a->table->unlock(a, UnlockOf(recNo, holder));
#if KEL_RT_SLOTS == 100
    case rt::db::kRawRecordTest: return RecordTest(a, recNo);
#endif
    default: return SuperTable().rawlock(a, action, recNo);
    }
}

}  // namespace kel
