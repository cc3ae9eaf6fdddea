#include "client/cache/record_cache.h"

#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/records/record_numbers.h"
#include "client/session/session_state.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/errors.h"
#include "wire/frame.h"
#include "wire/record_block.h"
#include "wire/wire_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kel {

namespace {

constexpr size_t kFirstBlockOffset = 12;
constexpr size_t kBlockCountOffset = 14;
constexpr size_t kAnswerValueOffset = 16;

constexpr size_t kBlockFlagsOffset = 8;

uint8_t* Slot(ClientArea* a, size_t i) { return a->cacheSlots[i]; }

// The length of the block at `at` when its head, map and length fit the frame, else 0.
size_t BlockLengthAt(std::span<const uint8_t> frame, size_t at)
{
    if (at > frame.size())
        return 0;
    RecordBlockReader reader(frame.subspan(at));
    return reader.ok() ? reader.head().length : 0;
}

void Serve(ClientArea* a, uint16_t i)
{
    a->cacheCursor = i;
    a->currentRecord = Slot(a, i);
}

void MarkSlot(ClientArea* a, uint16_t i, uint16_t set, uint16_t clear)
{
    uint8_t* s = Slot(a, i);
    PutU16(s + kBlockFlagsOffset, uint16_t((GetU16(s + kBlockFlagsOffset) | set) & ~clear));
}

// The end-of-data position: a slot with no record.
void MarkNoRecord(ClientArea* a, uint16_t i, uint16_t flags)
{
    uint8_t* s = Slot(a, i);
    std::memset(s, 0, kBlockHeadSize);
    PutU16(s + kBlockFlagsOffset, flags);
}

uint16_t AnswerFlags(const ClientArea* a) { return GetU16(a->lastAnswerHeader + 8); }

void SetCount(uint8_t* frame, uint16_t count) { PutU16(frame + kRecordCountOffset, count); }
void SetCursor(uint8_t* frame, uint16_t cursor) { PutU16(frame + kCacheCursorOffset, cursor); }

// A skip that goes to the server: the re-read of `count` records from the cursor.
bool Send(uint8_t* frame, uint16_t count, uint16_t cursor)
{
    SetCount(frame, count);
    SetCursor(frame, cursor);
    return false;
}

// A backward skip in a backward batch of records that would reach, or leave, its
// end-of-data slot.
bool BackOntoEndSlot(const ClientArea* a, int32_t n, int64_t target)
{
    const uint16_t last = uint16_t(a->cacheCount - 1);
    return n < 0 && a->cacheDirection == -1 && (AnswerFlags(a) & ResponseFlags::EndOfData) && last > 0 &&
           (target >= last || a->cacheCursor == last);
}

// The end-of-data position: the last slot of an answer that reached the end of the data.
bool OnEndSlot(const ClientArea* a)
{
    return (AnswerFlags(a) & ResponseFlags::EndOfData) && a->cacheCursor == a->cacheCount - 1;
}

// Data without records: its one slot is both the beginning and the end.
bool EmptyData(const ClientArea* a)
{
    constexpr uint16_t kBoth = kSlotNoRecord | kSlotBeginOfData | kSlotEndOfData;
    return a->cacheCount == 1 && (GetU16(a->cacheSlots[0] + kBlockFlagsOffset) & kBoth) == kBoth;
}

bool PreCheckSkip(ClientArea* a, uint8_t* frame)
{
    const auto n = int32_t(GetU32(frame + kSkipCountOffset));
    const CacheParams& p = a->cacheParams;
    if (int64_t(a->skipRun) * n < 0 || n > 1 || n < -1)
        a->skipRun = 0;
    if (n == 1)
        ++a->skipRun;
    else if (n == -1)
        --a->skipRun;
    const int16_t dir = n < 0 ? -1 : 1;
    if (a->cacheCount == 0) {
        a->skipRun = 1;
        return Send(frame, p.skip[0], uint16_t(a->savedCursor));
    }
    if (n == 0) {
        a->skipRun = 0;
        a->lastDirection = 1;
        return Send(frame, p.skip[0], a->cacheCursor);
    }
    const int64_t target = int64_t(a->cacheCursor) + int64_t(a->cacheDirection) * n;
    const uint16_t last = uint16_t(a->cacheCount - 1);
    const uint16_t answer = AnswerFlags(a);
    bool served = false;
    if (EmptyData(a)) {
        // Every move of empty data stays at its beginning and its end.
        served = true;
    } else if (n > 0 && OnEndSlot(a)) {
        // A backward batch holds its end-of-data slot behind its records: a forward skip
        // from it must not come back onto them.
        MarkSlot(a, last, kSlotEndOfData, kSlotBeginOfData);
        served = true;
    } else if (target < 0) {
        if (a->cacheDirection == 1 && (answer & ResponseFlags::BeginOfData)) {
            MarkSlot(a, 0, kSlotBeginOfData, kSlotEndOfData);
            Serve(a, 0);
            served = true;
        } else if (a->cacheDirection == -1 && (answer & ResponseFlags::EndOfData)) {
            MarkSlot(a, last, kSlotEndOfData, kSlotBeginOfData);
            Serve(a, last);
            served = true;
        }
    } else if (BackOntoEndSlot(a, n, target)) {
        // The end-of-data slot of a backward batch lies behind its records, on the far
        // side from the end of the data: the server makes that move from the cursor.
    } else if (target > last) {
        if (a->cacheDirection == 1 && (answer & ResponseFlags::EndOfData)) {
            MarkSlot(a, last, kSlotEndOfData, kSlotBeginOfData);
            Serve(a, last);
            served = true;
        } else if (a->cacheDirection == -1 && (answer & ResponseFlags::BeginOfData)) {
            MarkSlot(a, last, kSlotBeginOfData, kSlotEndOfData);
            Serve(a, last);
            served = true;
        }
    } else if ((a->lastDirection > 0 && n < 0) || (a->lastDirection < 0 && n > 0)) {
        a->skipRun = n < 0 ? -1 : 1;
        a->lastDirection = dir;
        return Send(frame, p.skip[0], a->cacheCursor);
    } else {
        Serve(a, uint16_t(target));
        served = true;
    }
    a->lastDirection = dir;
    if (served)
        return true;
    return Send(frame, ReadAheadCount(a), a->cacheCursor);
}

enum class AnswerFault {
    None,
    TooLarge,   // more blocks than slots, or a block longer than a slot
    Malformed,  // a block past the frame, the value the flags promise missing, or no record and no end
};

// The blocks of the answer, each checked against the frame and the slot size.
struct AnswerBlocks {
    size_t first = 0;
    uint16_t count = 0;
    AnswerFault fault = AnswerFault::None;
};

AnswerBlocks CheckBlocks(const ClientArea* a, std::span<const uint8_t> frame)
{
    BoundedReader r{frame};
    AnswerBlocks b;
    b.count = r.U16(kBlockCountOffset);
    b.first = kHeaderSize + r.U16(kFirstBlockOffset);
    if (b.count > a->cacheParams.size)
        b.fault = AnswerFault::TooLarge;
    size_t at = b.first;
    for (uint16_t i = 0; b.fault == AnswerFault::None && i < b.count; ++i) {
        const size_t len = BlockLengthAt(frame, at);
        if (len == 0)
            b.fault = AnswerFault::Malformed;
        else if (len > a->recordSlotSize)
            b.fault = AnswerFault::TooLarge;
        at += len;
    }
    return b;
}

// The one end rule of the check and the store: an answer reaches the end of the data by
// its flag; its code alone only names the last record number.
bool ReachesEnd(uint16_t flags) { return flags & ResponseFlags::EndOfData; }

// A positioning answer places the area only with a record or at an end of the data; the
// value is read at an end or with the end-of-data code, and at the beginning when there
// is no record to go by.
AnswerFault CheckAnswer(const ClientArea* a, std::span<const uint8_t> frame, AnswerBlocks& blocks)
{
    blocks = CheckBlocks(a, frame);
    if (blocks.fault != AnswerFault::None)
        return blocks.fault;
    BoundedReader r{frame};
    const uint16_t flags = r.U16(8);
    const bool end = ReachesEnd(flags);
    const bool begin = flags & ResponseFlags::BeginOfData;
    if (blocks.count == 0 && !end && !begin)
        return AnswerFault::Malformed;
    const bool valueRead = end || r.U16(2) == RSP_END_OF_DATA || (begin && blocks.count == 0 && a->cacheCount == 0);
    if (valueRead && frame.size() < kAnswerValueOffset + sizeof(int32_t))
        return AnswerFault::Malformed;
    return AnswerFault::None;
}

}  // namespace

void CacheClamp(ClientArea* a, uint16_t n)
{
    CacheParams& p = a->cacheParams;
    p.size = n;
    a->batchSize = n;
    p.seek = std::min(p.seek, n);
    p.tBot = std::min(p.tBot, n);
    for (uint16_t& s : p.skip)
        s = std::min(s, n);
}

void CacheReset(ClientArea* a, bool keep)
{
    if (!keep)
        a->savedCursor = -1;
    else if (a->cacheCount != 0)
        a->savedCursor = int16_t(a->cacheCursor);
    a->cacheCursor = 0;
    a->cacheCount = 0;
    a->skipRun = 0;
    a->lastDirection = 1;
    a->cacheDirection = 1;
    a->currentRecord = a->cacheSlots ? a->cacheSlots[0] : nullptr;
}

void CacheResetAll()
{
    for (ClientArea* a : Session().areaTable) {
        if (a && a->cacheSlots)
            CacheReset(a, true);
        if (a)
            InvalidateKeyCaches(a);
    }
}

// Areas are of one table when they name it alike: an owner the path gave or left out
// counts as the same, which costs at worst a read-ahead.
void CacheResetSameTable(const ClientArea* a)
{
    for (ClientArea* o : Session().areaTable) {
        if (!o || o == a || std::strcmp(o->tableName, a->tableName) != 0)
            continue;
        if (o->cacheSlots)
            CacheReset(o, true);
        InvalidateKeyCaches(o);
    }
}

void InvalidateKeyCaches(ClientArea* a) { a->areaState &= ~(kAreaStateKeyNoValid | kAreaStateKeyCountValid); }

void ForgetKeysOnMove(ClientArea* a, uint16_t code)
{
    if (code != REQ_SKIP || GetU32(Session().comm.sendBuf.get() + kSkipCountOffset) == 0)
        InvalidateKeyCaches(a);
}

bool IsPositioning(uint16_t code)
{
    return code == REQ_GO_TOP || code == REQ_GO_BOTTOM || code == REQ_SKIP || code == REQ_GO_TO || code == REQ_SEEK ||
           code == REQ_KEY_GO_TO;
}

uint16_t ReadAheadCount(const ClientArea* a)
{
    const auto& skip = a->cacheParams.skip;
    const int64_t r = a->skipRun == 0 ? 1 : std::llabs(int64_t(a->skipRun));
    int64_t sum = 0;
    for (uint16_t s : skip) {
        sum += s;
        if (sum >= r)
            return s;
    }
    return skip[3];
}

bool CachePreCheck(ClientArea* a, uint16_t code)
{
    uint8_t* frame = Session().comm.sendBuf.get();
    const CacheParams& p = a->cacheParams;
    a->lastMoveCode = code;
    switch (code) {
    case REQ_GO_TOP:
    case REQ_GO_BOTTOM:
        SetCount(frame, p.tBot);
        a->skipRun = 1;
        a->lastDirection = a->cacheDirection = code == REQ_GO_TOP ? 1 : -1;
        return false;
    case REQ_GO_TO:
    case REQ_KEY_GO_TO:
    case REQ_SEEK:
        SetCount(frame, code == REQ_SEEK ? p.seek : 1);
        a->skipRun = 1;
        a->lastDirection = a->cacheDirection = 1;
        return false;
    case REQ_SKIP: return PreCheckSkip(a, frame);
    default: return false;
    }
}

uint16_t CacheStore(ClientArea* a, std::span<const uint8_t> frame)
{
    BoundedReader r{frame};
    AnswerBlocks blocks;
    if (const AnswerFault fault = CheckAnswer(a, frame, blocks); fault != AnswerFault::None) {
        CacheReset(a, false);
        std::memset(a->lastAnswerHeader, 0, sizeof a->lastAnswerHeader);
        if (fault == AnswerFault::Malformed)
            return MalformedAnswer(a, 0);
        const uint16_t answer = RaiseClientError(a, ErrorKind::KEL, SubCode::InternalError, TextKey::DecodeRecord,
                                                 TextKey::ReceivedRecordIsTooLarge);
        return answer ? answer : uint16_t(rt::db::kFailure);
    }
    std::memset(a->lastAnswerHeader, 0, sizeof a->lastAnswerHeader);
    std::memcpy(a->lastAnswerHeader, frame.data(), std::min(frame.size(), sizeof a->lastAnswerHeader));
    a->lastAnswerValue = int32_t(r.U32(kAnswerValueOffset));
    const uint16_t code = r.U16(2);
    const uint16_t flags = r.U16(8);
    const uint16_t n = blocks.count;
    const bool wasEmpty = a->cacheCount == 0;
    int16_t direction = a->cacheDirection;
    if (code == RSP_SKIP_DONE)
        direction = int32_t(GetU32(Session().comm.sendBuf.get() + kSkipCountOffset)) < 0 ? -1 : 1;
    if (code == RSP_END_OF_DATA || ReachesEnd(flags)) {
        a->lastRecNo = RecNoBefore(a->lastAnswerValue);
        a->areaState |= kAreaStateRecCount;
    }
    // Slot i holds the server's record i of the batch, the end-of-data slot last, so
    // that the cursor names the same record on both sides.
    size_t at = blocks.first;
    for (uint16_t i = 0; i < n; ++i) {
        const size_t len = BlockLengthAt(frame, at);
        std::memcpy(Slot(a, i), frame.data() + at, len);
        at += len;
    }
    uint16_t cursor = 0;
    if (ReachesEnd(flags)) {
        // The end-of-data position is at the beginning too only when there are no records.
        const bool empty = n == 0 && (flags & ResponseFlags::BeginOfData);
        const uint16_t eod = uint16_t(kSlotEndOfData | kSlotNoRecord | (empty ? kSlotBeginOfData : 0));
        MarkNoRecord(a, n, eod);
        a->cacheCount = uint16_t(n + 1);
    } else if ((flags & ResponseFlags::BeginOfData) && n == 0) {
        if (!wasEmpty) {
            cursor = a->cacheDirection == -1 ? uint16_t(a->cacheCount - 1) : 0;
            MarkSlot(a, cursor, kSlotBeginOfData, kSlotEndOfData);
        } else {
            a->cacheCount = 1;
            a->lastRecNo = RecNoBefore(a->lastAnswerValue);
            MarkNoRecord(a, 0, kSlotNoRecord | kSlotBeginOfData);
        }
    } else {
        if ((flags & ResponseFlags::BeginOfData) && (flags & ResponseFlags::FirstRecord))
            MarkSlot(a, 0, kSlotBeginOfData, 0);
        a->cacheCount = n;
    }
    if (code == RSP_SKIP_DONE)
        a->cacheDirection = direction;
    Serve(a, cursor);
    return 0;
}

}  // namespace kel
