#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/exchange/exec_cmd.h"
#include "client/locks/lock_frames.h"
#include "client/locks/locks.h"
#include "client/session/session_state.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/wire_text.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace kel {

using rt::Item;
using rt::db::Area;
using rt::db::Result;

namespace {

constexpr size_t kStatusOffset = 10;
constexpr uint16_t kOwnerQuery = 1;
constexpr int32_t kRecordSize = 1;
constexpr int32_t kDbVersion = 4331;
constexpr uint16_t kNoAnswer = 1;
constexpr char kMemoExt[] = ".DBT";

// Area information codes of the client beyond the base's.
enum : uint16_t {
    kInfoFalse1 = 1,
    kInfoFalse2 = 2,
    kInfoOne3 = 3,
    kInfoEmptyDate = 4,
    kInfoEmptyText = 5,
    kInfoNothing = 6,
    kInfoOne7 = 7,
    kInfoReadOnly = 129,
    kInfoNotEof = 144,    // the newer line only
    kInfoFalse146 = 146,  // the newer line only
};

// Selectors of the lock-owner question.
enum : int64_t {
    kOwnerText = 0,
    kOwnerDate = 1,
    kOwnerSession = 2,
};

int16_t AreaIndex(const ClientArea* c) { return int16_t(c->area.areaNo - 1); }

int32_t RecordOf(const ClientArea* c, const Item* recId)
{
    if (!recId || !recId->isNumeric())
        return c->recNo;
    const int64_t n = recId->asLong();
    return n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max() ? 0 : int32_t(n);
}

// Deleted (1) or locked (2) of record n (0: the current one). The current record's deleted
// mark is known here; so is the lock of any record while the area holds the file lock or
// has the table to itself. The deleted mark of another record only the server knows.
Result RecordStatus(ClientArea* c, uint16_t type, int32_t n, Item* v)
{
    if (n == 0)
        n = c->recNo;
    if (type == kRecStatusDeleted && n == c->recNo) {
        *v = Item::logical(c->deleted != 0);
        return rt::db::kSuccess;
    }
    if (type == kRecStatusLocked && (!(c->areaFlags & kAreaFlagShared) || (c->areaFlags & kAreaFlagFileLocked))) {
        *v = Item::logical(true);
        return rt::db::kSuccess;
    }
    PutRecordQuery(type, n);
    if (Result r = ExecCmdDone(REQ_REC_STATUS, AreaIndex(c), kRecordRequestLength))
        return r;
    *v = Item::logical(BoundedReader{ReceivedAnswer()}.U16(kStatusOffset) != 0);
    return rt::db::kSuccess;
}

#if KEL_RT_SLOTS == 100
// Who else holds the lock of record n (0: the current one): the text, the date or the
// session the selector in v names; nothing (and 1) when nobody else holds it. A lock test
// that fails names nobody: its failure is returned, never taken for another's lock.
Result LockOwnerOf(Area* a, int32_t n, Item* v)
{
    ClientArea* c = AsClient(a);
    if (n == 0)
        n = c->recNo;
    const int64_t selector = v->isNumeric() ? v->asLong() : kOwnerText;
    bool free = false;
    const Result test = RecordLockFree(c, n, free);
    if (test != rt::db::kSuccess || free) {
        *v = Item();
        return test != rt::db::kSuccess ? test : kNoAnswer;
    }
    PutRecordQuery(kOwnerQuery, n);
    if (Result r = ExecCmdDone(REQ_LOCK_OWNER, AreaIndex(c), kRecordRequestLength))
        return r;
    LockOwner owner = ParseLockOwner(ReceivedAnswer());
    if (!owner.named) {
        *v = Item();
        return kNoAnswer;
    }
    switch (selector) {
    case kOwnerText:
        XlateFromServer(c, reinterpret_cast<uint8_t*>(owner.text.data()), owner.text.size());
        *v = Item::text(owner.text);
        return rt::db::kSuccess;
    case kOwnerDate: *v = Item::text(owner.date); return rt::db::kSuccess;
    case kOwnerSession: {
        char text[24];
        std::snprintf(text, sizeof text, "KelSession%d", int(owner.session));
        *v = Item::text(text);
        return rt::db::kSuccess;
    }
    default: *v = Item(); return kNoAnswer;
    }
}
#endif

// The records the area holds locked, appended to the array in v; an exchange that fails,
// or an answer shorter than its count, leaves v empty and is no failure.
Result LockList(ClientArea* c, Item* v)
{
    PutRecordQuery(0, 0);
    if (ExecCmdDone(REQ_LOCK_LIST, AreaIndex(c), kLockListRequestLength) != 0) {
        *v = Item();
        return rt::db::kSuccess;
    }
    const auto records = WholeLockList(ReceivedAnswer());
    if (!records) {
        MalformedAnswer(c, 0);
        *v = Item();
        return rt::db::kSuccess;
    }
    if (!v->isArray())
        *v = Item::array();
    for (int32_t n : *records)
        v->append(Item::longNum(n));
    return rt::db::kSuccess;
}

std::string_view TableExt()
{
    const auto& ext = Session().defaultTableExt;
    return {ext.data(), strnlen(ext.data(), ext.size())};
}

}  // namespace

Result RecInfo(Area* a, Item* recId, uint16_t code, Item* v)
{
    if (!v)
        return SuperTable().recInfo(a, recId, code, v);
    ClientArea* c = AsClient(a);
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    const int32_t n = RecordOf(c, recId);
    switch (code) {
    case rt::db::kRecDeleted:
    case rt::db::kRecLocked: return RecordStatus(c, code, n, v);
    case rt::db::kRecSize: *v = Item::integer(kRecordSize); return rt::db::kSuccess;
    case rt::db::kRecNo: *v = Item::longNum(c->recNo); return rt::db::kSuccess;
    case rt::db::kRecUpdated:
        *v = Item::logical(n == c->recNo && (c->areaFlags & kAreaFlagHot));
        return rt::db::kSuccess;
#if KEL_RT_SLOTS == 100
    case rt::db::kRecLockOwner: return LockOwnerOf(a, n, v);
#endif
    default: return SuperTable().recInfo(a, recId, code, v);
    }
}

Result Info(Area* a, uint16_t code, Item* v)
{
    if (!v)
        return SuperTable().info(a, code, v);
    ClientArea* c = AsClient(a);
    switch (code) {
    case kInfoFalse1:
    case kInfoFalse2: *v = Item::logical(false); return rt::db::kSuccess;
    case kInfoOne3:
    case kInfoOne7: *v = Item::integer(1); return rt::db::kSuccess;
    case kInfoEmptyDate: *v = Item::date(0); return rt::db::kSuccess;
    case kInfoEmptyText: *v = Item::text(""); return rt::db::kSuccess;
    case kInfoNothing: return rt::db::kSuccess;
    case rt::db::kInfoGetLockArray: return LockList(c, v);
    case rt::db::kInfoTableExt: *v = Item::text(TableExt()); return rt::db::kSuccess;
    case rt::db::kInfoFullPath: *v = Item::text(TextOf(c->fullPath)); return rt::db::kSuccess;
    case rt::db::kInfoIsFLock: *v = Item::logical(c->areaFlags & kAreaFlagFileLocked); return rt::db::kSuccess;
    case rt::db::kInfoShared: *v = Item::logical(c->areaFlags & kAreaFlagShared); return rt::db::kSuccess;
    case rt::db::kInfoMemoExt: *v = Item::text(kMemoExt); return rt::db::kSuccess;
    case rt::db::kInfoDbVersion: *v = Item::integer(kDbVersion); return rt::db::kSuccess;
    case kInfoReadOnly: *v = Item::logical(c->areaFlags & kAreaFlagReadOnly); return rt::db::kSuccess;
#if KEL_RT_SLOTS == 100
    case kInfoNotEof: *v = Item::logical(!a->eof); return rt::db::kSuccess;
    case kInfoFalse146: *v = Item::logical(false); return rt::db::kSuccess;
#endif
    default: return SuperTable().info(a, code, v);
    }
}

}  // namespace kel
