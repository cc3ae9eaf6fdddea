/*
 * Answers the runtime's position queries for a client area: record flags, record number, record
 * count and flush. Each query except RecId and RecCount first resolves a pending relation and
 * fails if that fails. The record number and count report the number after lastRecNo while an
 * appended record waits. KnowRecCount caches the server's count in lastRecNo and asks again only
 * when the area cannot be sure of it.
 */
#include "client/navigation/position.h"

#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/exchange/exec_cmd.h"
#include "client/records/record_numbers.h"
#include "wire/codes.h"
#include "wire/frame.h"

namespace kel {

using rt::db::Area;
using rt::db::Result;

int32_t CurrentRecNo(const Area* a)
{
    const ClientArea* c = AsClient(const_cast<Area*>(a));
    // A waiting append has no number of its own yet, so it reports the number after the last known
    // record.
    return c->appendPending ? RecNoAfter(c->lastRecNo) : c->recNo;
}

Result Flush(Area* a)
{
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    // A read-only area skips goCold and reports success.
    if (AsClient(a)->areaFlags & kAreaFlagReadOnly)
        return rt::db::kSuccess;
    return a->table->goCold(a);
}

Result Found(Area* a, bool* found)
{
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    return SuperTable().found(a, found);
}

Result Bof(Area* a, bool* bof)
{
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    *bof = a->bof;
    return rt::db::kSuccess;
}

Result Eof(Area* a, bool* eof)
{
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    *eof = a->eof;
    return rt::db::kSuccess;
}

Result Deleted(Area* a, bool* deleted)
{
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    *deleted = AsClient(a)->deleted != 0;
    return rt::db::kSuccess;
}

#if KEL_RT_SLOTS == 100
Result RecNo(Area* a, int32_t* recNo)
{
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    *recNo = CurrentRecNo(a);
    return rt::db::kSuccess;
}

Result RecId(Area* a, rt::Item* id)
{
    int32_t n = 0;
    // The result of recno is ignored; n stays 0 if recno does not set it.
    a->table->recno(a, &n);
    *id = rt::Item::longNum(n);
    return rt::db::kSuccess;
}
#else
Result RecNo(Area* a, rt::Item* recNo)
{
    // Only an integer or long Item is accepted as the output slot, checked before the relation is
    // resolved.
    if (recNo->type() != rt::Type::Integer && recNo->type() != rt::Type::Long)
        return rt::db::kFailure;
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    *recNo = rt::Item::longNum(CurrentRecNo(a));
    return rt::db::kSuccess;
}
#endif

Result KnowRecCount(ClientArea* c)
{
    // A shared area without the file lock can see other users append, so its cached count is not
    // trusted and the server is asked every time.
    const bool othersAppend = (c->areaFlags & kAreaFlagShared) && !(c->areaFlags & kAreaFlagFileLocked);
    if (!othersAppend && (c->areaState & kAreaStateRecCount))
        return rt::db::kSuccess;
    PutRequestArgs(0, 0, 0, 0);
    const Exchanged e = Exchange(REQ_REC_COUNT, int16_t(c->area.areaNo - 1), kHeaderSize);
    if (e.result)
        return e.result;
    int32_t count = 0;
    // A nonzero code from reading the answer is returned as it is, and the count stays unmarked.
    if (uint16_t r = AnswerI32(c, e, kHeaderSize, 0, count))
        return r;
    c->lastRecNo = count;
    c->areaState |= kAreaStateRecCount;
    return rt::db::kSuccess;
}

Result RecCount(Area* a, int32_t* count)
{
    ClientArea* c = AsClient(a);
    if (Result r = KnowRecCount(c))
        return r;
    *count = c->appendPending ? RecNoAfter(c->lastRecNo) : c->lastRecNo;
    return rt::db::kSuccess;
}

}  // namespace kel
