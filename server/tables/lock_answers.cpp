// Record and file locks of an area, their release, and what the server tells about the
// locks of a table: whether a record is locked or deleted, who holds its lock, and the
// records an area holds. A granted lock of the current record brings that record back.
#include "server/tables/lock_answers.h"
#include "server/answer.h"
#include "server/tables/change_part.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kelsrv {

namespace {

using namespace kel;

constexpr size_t kNumberSize = 4;
constexpr uint16_t kKindExclusive = 0x0001;
constexpr uint16_t kKindRecord = 0x0002;
constexpr uint16_t kKindFile = 0x0004;
constexpr uint16_t kKindPhantom = 0x0008;
constexpr uint16_t kKindCurrent = 0x0010;
constexpr uint16_t kStatusDeleted = 1;
constexpr uint16_t kStatusLocked = 2;
constexpr size_t kOwnerDateOffset = 20;
constexpr size_t kOwnerTextOffset = 29;

int32_t RecordAt(const Request& rq) { return int32_t(GetU32(rq.frame.data() + kHeaderSize)); }

bool IsRecord(const Table& t, int32_t r) { return r > 0 && size_t(r) <= t.records.size(); }

// A granted lock: the i32 (record count + 1 for a file lock, else the record) and, unless
// the area stands on the phantom position, the block of the current record; none when that
// block does not fit an answer.
std::optional<Bytes> GrantedAnswer(const Table& t, bool file, bool phantom, int32_t r)
{
    const int32_t value = file ? int32_t(t.records.size()) + 1 : r;
    if (phantom || !IsRecord(t, r)) {
        Bytes a =
            HeaderAnswer(REQ_LOCK, ResponseFlags::Done | ResponseFlags::Granted | ResponseFlags::Yes, kNumberSize);
        PutU32(a.data() + kHeaderSize, uint32_t(value));
        return a;
    }
    Bytes a(kMaxFrameLength, 0);
    const size_t n = WriteRecordBlock(t, r, std::span<uint8_t>(a).subspan(kHeaderSize + kNumberSize));
    if (n == 0)
        return std::nullopt;
    a.resize(kHeaderSize + kNumberSize + n);
    ResponseHeader h;
    h.responseCode = REQ_LOCK;
    h.responseFlags = ResponseFlags::Done | ResponseFlags::Granted;
    h.param2 = uint16_t(kNumberSize);
    h.param3 = 1;
    EncodeResponseHeader(h, a.data());
    PutU32(a.data() + kHeaderSize, uint32_t(value));
    return a;
}

OpenArea* AreaOf(TableSession& s, const Request& rq, size_t payload, Bytes& error)
{
    const uint16_t code = rq.header.requestCode;
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        error = ErrorAnswer(code, "Work area not open");
    else if (rq.frame.size() < kHeaderSize + payload) {
        error = ErrorAnswer(code, "Request too short");
        area = nullptr;
    }
    return area;
}

}  // namespace

// Kinds: 1 the current record alone (the area's other locks go, its file lock too), 2 a record beside the
// others, 4 the file; 0x0010 names the current record, 0x0008 the phantom position, where
// there is no record to lock or bring back.
Bytes AnswerLock(TableSession& s, const Request& rq)
{
    Bytes error;
    OpenArea* area = AreaOf(s, rq, kNumberSize, error);
    if (!area)
        return error;
    const uint16_t kind = rq.header.requestFlags;
    const uint16_t method = kind & (kKindExclusive | kKindRecord | kKindFile);
    if (method != kKindExclusive && method != kKindRecord && method != kKindFile)
        return ErrorAnswer(REQ_LOCK, "Lock kind not valid");
    const int32_t r = RecordAt(rq);
    const bool phantom = kind & kKindPhantom;
    std::lock_guard lock(area->table->mutex);
    StoredTable& t = *area->table;
    const bool record = IsRecord(t.data, r);
    const bool granted = method == kKindFile ? t.locks.CanLockFile(area->owner)
                         : record            ? t.locks.CanLockRecord(area->owner, r)
                                             : phantom && !t.locks.FileLockedByOther(area->owner);
    if (!granted)
        return HeaderAnswer(REQ_LOCK, ResponseFlags::Done);
    // The answer first: when it cannot be built, the area's locks stay as they were.
    const bool current = method != kKindRecord || (kind & kKindCurrent);
    std::optional<Bytes> answer = HeaderAnswer(REQ_LOCK, ResponseFlags::Done | ResponseFlags::Granted);
    if (current)
        answer = GrantedAnswer(t.data, method == kKindFile, phantom, r);
    if (!answer)
        return ErrorAnswer(REQ_LOCK, "Record too large for an answer");
    if (method == kKindFile) {
        t.locks.LockFile(area->owner);
    } else {
        if (method == kKindExclusive)
            t.locks.ReleaseAll(area->owner);
        if (record)
            t.locks.LockRecord(area->owner, r);
    }
    // A record brought back becomes the area's last batch: the client's cache starts again
    // from it.
    if (current && !phantom && record) {
        area->position = r;
        area->batch.assign(1, r);
    }
    return std::move(*answer);
}

// The record (0: every record and the file lock) is released after the change part that
// rides on the request is applied; a new record it made is named in the answer.
Bytes AnswerUnlock(TableSession& s, const Request& rq)
{
    Bytes error;
    OpenArea* area = AreaOf(s, rq, kNumberSize, error);
    if (!area)
        return error;
    if (rq.header.param1 > 1)
        return ErrorAnswer(REQ_UNLOCK, "Change part mark not valid");
    const int32_t r = RecordAt(rq);
    std::lock_guard lock(area->table->mutex);
    AppliedChanges applied;
    if (rq.header.param1 == 1) {
        applied = ApplyChangePart(*area, rq.frame, rq.header.param2);
        if (!applied.error.empty())
            return ChangeRefusal(REQ_UNLOCK, applied.error, applied.keyColumnsUnknown);
    }
    if (r == 0)
        area->table->locks.ReleaseAll(area->owner);
    else
        area->table->locks.ReleaseRecord(area->owner, r);
    if (!applied.newRecord)
        return HeaderAnswer(REQ_UNLOCK, ResponseFlags::Done);
    Bytes a = HeaderAnswer(REQ_UNLOCK, ResponseFlags::Done | ResponseFlags::RecNo, kNumberSize);
    PutU32(a.data() + kHeaderSize, uint32_t(applied.record));
    return a;
}

// Type 1: the record's deleted mark; type 2: whether anyone holds a lock on it.
Bytes AnswerRecStatus(TableSession& s, const Request& rq)
{
    Bytes error;
    OpenArea* area = AreaOf(s, rq, kNumberSize, error);
    if (!area)
        return error;
    const uint16_t type = rq.header.param1;
    if (type != kStatusDeleted && type != kStatusLocked)
        return ErrorAnswer(REQ_REC_STATUS, "Record information type not valid");
    const int32_t r = RecordAt(rq);
    std::lock_guard lock(area->table->mutex);
    const Table& t = area->table->data;
    bool yes = false;
    if (type == kStatusDeleted)
        yes = IsRecord(t, r) && t.records[size_t(r - 1)].deleted;
    else
        yes = area->table->locks.Holder(r).has_value();
    Bytes a = HeaderAnswer(REQ_REC_STATUS, ResponseFlags::Done);
    PutU16(a.data() + 10, yes ? 1 : 0);
    return a;
}

// The holder's session number, the day of the lock and a word on it.
Bytes AnswerLockOwner(TableSession& s, const Request& rq)
{
    Bytes error;
    OpenArea* area = AreaOf(s, rq, kNumberSize, error);
    if (!area)
        return error;
    const int32_t r = RecordAt(rq);
    std::lock_guard lock(area->table->mutex);
    const auto holder = area->table->locks.Holder(r);
    if (!holder)
        return HeaderAnswer(REQ_LOCK_OWNER, ResponseFlags::Done);
    const std::string text = holder->file ? "File lock" : "Record lock";
    Bytes a = HeaderAnswer(REQ_LOCK_OWNER, ResponseFlags::Done, kOwnerTextOffset - kHeaderSize + text.size() + 1);
    PutU16(a.data() + 10, 1);
    PutU16(a.data() + kHeaderSize, uint16_t(holder->owner >> 16));
    std::memcpy(a.data() + kOwnerDateOffset, holder->date.data(), std::min<size_t>(holder->date.size(), 8));
    std::memcpy(a.data() + kOwnerTextOffset, text.data(), text.size());
    return a;
}

// The area's locked records in ascending order; a list longer than one answer holds is
// refused, never cut short.
Bytes AnswerLockList(TableSession& s, const Request& rq)
{
    Bytes error;
    OpenArea* area = AreaOf(s, rq, 0, error);
    if (!area)
        return error;
    std::vector<int32_t> records;
    {
        std::lock_guard lock(area->table->mutex);
        records = area->table->locks.RecordsOf(area->owner);
    }
    if (records.size() > (kMaxFrameLength - kHeaderSize) / kNumberSize)
        return ErrorAnswer(REQ_LOCK_LIST, "Lock list longer than one answer");
    Bytes a = HeaderAnswer(REQ_LOCK_LIST, ResponseFlags::Done, records.size() * kNumberSize);
    PutU16(a.data() + 10, uint16_t(records.size()));
    for (size_t i = 0; i < records.size(); ++i)
        PutU32(a.data() + kHeaderSize + i * kNumberSize, uint32_t(records[i]));
    return a;
}

}  // namespace kelsrv
