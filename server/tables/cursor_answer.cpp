// The positioning requests: go-top, go-bottom, skip, go-to, seek and key go-to. A change
// part riding on the request is applied first; then the new position and the records that
// follow it in the direction of travel, as many as the request's count asks, in the
// record-cache form.
#include "server/answer.h"
#include "server/tables/change_part.h"
#include "server/tables/table_answers.h"
#include "server/tables/traversal.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/record_block.h"
#include "wire/wire_value.h"

#include <algorithm>
#include <optional>
#include <string>

namespace kelsrv {

namespace {

using namespace kel;

constexpr size_t kValueSize = 4;  // the i32 before the first block
constexpr uint16_t kSoftSeek = 0x0001;
constexpr uint16_t kSeekLast = 0x0002;

void WriteValue(RecordBlockWriter& w, const Column& c, const Value& v)
{
    switch (c.type) {
    case ColumnType::Character: w.Character(std::string_view(v.text).substr(0, c.length)); break;
    case ColumnType::Int32: w.Int32(v.integer); break;
    case ColumnType::Logical: w.Logical(v.logical); break;
    case ColumnType::Date: w.Date(v.text); break;
    case ColumnType::Memo: w.Memo(uint32_t(std::min<size_t>(v.text.size(), UINT32_MAX))); break;
    case ColumnType::Double: w.Double(v.number, c.decimals == 0); break;
    }
}

// Appends the block of record r at `at`; its length, or 0 when it does not fit.
size_t WriteBlock(const Table& t, int32_t r, std::span<uint8_t> out)
{
    const Record& rec = t.records[size_t(r - 1)];
    RecordBlockWriter w(out, uint16_t(t.columns.size()));
    for (size_t i = 0; i < t.columns.size(); ++i)
        WriteValue(w, t.columns[i], i < rec.values.size() ? rec.values[i] : Value{});
    return w.Finish(r, rec.deleted ? BlockFlags::Deleted : 0);
}

struct Batch {
    std::vector<int32_t> records;  // in slot order
    uint16_t flags = 0;            // BeginOfData, EndOfData, FirstRecord, Found
    int direction = 1;             // -1: slot i + 1 is the record before slot i
};

// Records from `start` on in `direction`, at most `count`.
Batch Collect(const Traversal& c, int32_t start, int direction, size_t count)
{
    Batch b;
    b.direction = direction;
    for (int32_t r = start; r > 0 && r < c.EndOfData() && b.records.size() < count;
         r = direction > 0 ? c.Next(r) : c.Prev(r))
        b.records.push_back(r);
    if (b.records.empty())
        return b;
    const int32_t first = direction > 0 ? b.records.front() : b.records.back();
    const int32_t last = direction > 0 ? b.records.back() : b.records.front();
    // A go-to of a record the area does not show (past a filter or scope) does not reach
    // the beginning: a skip back from it finds the first record the area shows.
    if (c.Next(0) == first)
        b.flags |= ResponseFlags::BeginOfData;
    if (c.Next(last) == c.EndOfData())
        b.flags |= ResponseFlags::EndOfData;
    return b;
}

// The end-of-data position as an answer: no blocks.
Batch AtEnd(const Traversal& c)
{
    Batch b;
    b.flags = ResponseFlags::EndOfData;
    if (c.Next(0) == c.EndOfData())
        b.flags |= ResponseFlags::BeginOfData;
    return b;
}

// Records forward from r, or the end of data when r is not a record.
Batch Forward(const Traversal& c, int32_t r, size_t count)
{
    return r > 0 && r < c.EndOfData() ? Collect(c, r, 1, count) : AtEnd(c);
}

Batch Skip(const Traversal& c, int32_t base, int32_t n, size_t count)
{
    int32_t r = std::clamp(base, 0, c.EndOfData());
    if (n >= 0) {
        for (int32_t i = 0; i < n && r < c.EndOfData(); ++i)
            r = c.Next(r);
        if (r == 0)
            r = c.Next(0);
        return Forward(c, r, count);
    }
    for (int64_t i = 0; i < -int64_t(n); ++i) {
        const int32_t p = c.Prev(r);
        if (p == 0) {
            // Past the first record: stand on it, at the beginning of data.
            const int32_t first = c.Next(0);
            if (first == c.EndOfData())
                return AtEnd(c);
            return Batch{{first}, ResponseFlags::BeginOfData | ResponseFlags::FirstRecord};
        }
        r = p;
    }
    return Collect(c, r, -1, count);
}

Bytes MoveAnswer(OpenArea& area, const Traversal& c, Batch b, uint16_t code)
{
    Bytes a(kMaxFrameLength);
    const size_t first = kHeaderSize + kValueSize;
    size_t end = first, blocks = 0;
    for (int32_t r : b.records) {
        const size_t n = WriteBlock(area.table->data, r, std::span<uint8_t>(a).subspan(end));
        if (n == 0)
            break;
        end += n;
        ++blocks;
    }
    if (blocks < b.records.size()) {
        if (blocks == 0)
            return ErrorAnswer(code, "Record too large for an answer");
        b.records.resize(blocks);  // the rest follows with the next request: the far end is not reached
        b.flags &= uint16_t(~(b.direction > 0 ? ResponseFlags::EndOfData : ResponseFlags::BeginOfData));
    }
    a.resize(end);
    if (b.flags & ResponseFlags::EndOfData)
        b.records.push_back(c.EndOfData());
    area.position = b.records.empty() ? c.EndOfData() : b.records.front();
    area.batch = std::move(b.records);

    ResponseHeader h;
    h.responseCode = code == REQ_SKIP                       ? uint16_t(RSP_SKIP_DONE)
                     : (b.flags & ResponseFlags::EndOfData) ? uint16_t(RSP_END_OF_DATA)
                                                            : code;
    h.responseFlags = ResponseFlags::Done | b.flags;
    h.param2 = uint16_t(kValueSize);
    h.param3 = uint16_t(blocks);
    EncodeResponseHeader(h, a.data());
    PutU32(a.data() + kHeaderSize, uint32_t(c.EndOfData()));
    return a;
}

// The bytes of the request's payload before its change part: `need` of them, or none.
std::span<const uint8_t> Payload(const Request& rq, size_t need)
{
    if (rq.frame.size() < kHeaderSize + need)
        return {};
    return std::span<const uint8_t>(rq.frame).subspan(kHeaderSize);
}

int32_t I32At(std::span<const uint8_t> p, size_t at) { return int32_t(GetU32(p.data() + at)); }

// The move of a request that MoveError has passed.
Bytes Move(OpenArea& area, const Traversal& c, const Request& rq, size_t count)
{
    const uint16_t code = rq.header.requestCode;
    switch (code) {
    case REQ_GO_TOP: return MoveAnswer(area, c, Forward(c, c.Next(0), count), code);
    case REQ_GO_BOTTOM: {
        const int32_t last = c.Prev(c.EndOfData());
        return MoveAnswer(area, c, last == 0 ? AtEnd(c) : Collect(c, last, -1, count), code);
    }
    case REQ_SKIP: {
        auto p = Payload(rq, 6);
        const uint16_t cursor = GetU16(p.data() + 4);
        const int32_t base = cursor < area.batch.size() ? area.batch[cursor] : area.position;
        return MoveAnswer(area, c, Skip(c, base, I32At(p, 0), count), code);
    }
    case REQ_GO_TO: return MoveAnswer(area, c, Forward(c, I32At(Payload(rq, 4), 0), count), code);
    case REQ_KEY_GO_TO: return MoveAnswer(area, c, Forward(c, c.KeyGoTo(I32At(Payload(rq, 4), 0)), count), code);
    default: {  // REQ_SEEK
        auto value = ReadWireValue(std::span<const uint8_t>(rq.frame).subspan(kHeaderSize));
        const SeekKey key{value->type, value->value, bool(rq.header.requestFlags & kSoftSeek),
                          bool(rq.header.requestFlags & kSeekLast)};
        SeekResult found;
        c.Seek(key, found);
        Batch b = Forward(c, found.record, count);
        if (found.found)
            b.flags |= ResponseFlags::Found;
        return MoveAnswer(area, c, std::move(b), code);
    }
    }
}

// Why the move cannot be made, checked before its changes are stored; empty when it can.
std::string MoveError(const Traversal& c, const Request& rq)
{
    switch (rq.header.requestCode) {
    case REQ_GO_TOP:
    case REQ_GO_BOTTOM: return {};
    case REQ_SKIP: return Payload(rq, 6).empty() ? "Skip request too short" : "";
    case REQ_GO_TO: return Payload(rq, 4).empty() ? "Go-to request too short" : "";
    case REQ_KEY_GO_TO: return Payload(rq, 4).empty() ? "Key go-to request too short" : "";
    case REQ_SEEK: {
        auto value = ReadWireValue(std::span<const uint8_t>(rq.frame).subspan(kHeaderSize));
        if (!value)
            return "Seek key past the request";
        if (!c.Fits(SeekKey{value->type, value->value}))
            return "Seek key does not fit the order in focus";
        return {};
    }
    default: return "Unsupported request " + std::to_string(rq.header.requestCode);
    }
}

// A move in an order another area dropped is refused. A change riding on it is not stored,
// so that a retry of the move cannot store it twice (a new record would be appended twice);
// the answer says so, and the client sends the change alone and then the move.
Bytes RefuseMoveInDroppedOrder(const Request& rq, const std::string& dropped)
{
    Bytes a = ErrorAnswer(rq.header.requestCode, dropped);
    if (rq.header.param1 == 1)
        PutU16(a.data() + 8, uint16_t(ResponseFlags::ErrorText | ResponseFlags::ChangeNotStored));
    return a;
}

}  // namespace

// The move is checked and its changes read first, so that an error answer leaves the table
// as it was: a client that sends the move again does not apply its changes twice. In an
// order another area dropped, a go-to still reads its record (alone) and every other move
// is refused with the order's name, its changes not stored.
Bytes AnswerMove(TableSession& s, const Request& rq)
{
    const uint16_t code = rq.header.requestCode;
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(code, "Work area not open");
    std::lock_guard lock(area->table->mutex);
    if (rq.header.param1 > 1)
        return ErrorAnswer(code, "Change part mark not valid");
    const std::string dropped = DroppedOrderError(area->table->data, area->focusOrder);
    if (!dropped.empty() && code != REQ_GO_TO)
        return RefuseMoveInDroppedOrder(rq, dropped);
    const int orderIndex = dropped.empty() ? area->focusOrder : -1;
    const bool passDeleted = s.deletedMode == 1;
    if (const std::string e = MoveError(*TraversalOf(*area, area->table->data, passDeleted, orderIndex), rq);
        !e.empty())
        return ErrorAnswer(code, e);
    std::optional<ChangeUndo> undo;
    if (rq.header.param1 == 1) {
        StagedChange change = ReadChangePart(*area, rq.frame, rq.header.param2);
        if (!change.error.empty())
            return ChangeRefusal(code, change.error, change.keyColumnsUnknown);
        undo = StoreChange(*area, std::move(change));
    }
    const auto order = TraversalOf(*area, area->table->data, passDeleted, orderIndex);
    Bytes a = Move(*area, *order, rq, dropped.empty() ? std::max<size_t>(1, rq.header.param3) : 1);
    // Only a record too large for any answer fails here.
    if (undo && (DecodeResponseHeader(a.data()).responseFlags & ResponseFlags::ErrorText))
        UndoChange(*area, std::move(*undo));
    return a;
}

}  // namespace kelsrv

namespace kelsrv {

size_t WriteRecordBlock(const Table& t, int32_t r, std::span<uint8_t> out) { return WriteBlock(t, r, out); }

}  // namespace kelsrv
