// Go-top, go-bottom and skip: the new position and the records that follow it in the
// direction of travel, as many as the request's count asks, in the record-cache form.
#include "server/answer.h"
#include "server/tables/table_answers.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/record_block.h"

#include <algorithm>

namespace kelsrv {

namespace {

using namespace kel;

constexpr size_t kValueSize = 4;  // the i32 before the first block
constexpr size_t kSkipPayload = 6;

struct Cursor {
    const Table& table;
    bool passDeleted;

    int32_t EndOfData() const { return int32_t(table.records.size()) + 1; }
    bool Visible(int32_t r) const { return !passDeleted || !table.records[size_t(r - 1)].deleted; }
    // The next visible record after r, or the end of data.
    int32_t Next(int32_t r) const
    {
        for (++r; r < EndOfData(); ++r) {
            if (Visible(r))
                return r;
        }
        return EndOfData();
    }
    // The previous visible record before r, or 0.
    int32_t Prev(int32_t r) const
    {
        for (r = std::min(r, EndOfData()) - 1; r > 0; --r) {
            if (Visible(r))
                return r;
        }
        return 0;
    }
};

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
    uint16_t flags = 0;            // BeginOfData, EndOfData, FirstRecord
};

// Records from `start` on in `direction`, at most `count`.
Batch Collect(const Cursor& c, int32_t start, int direction, size_t count)
{
    Batch b;
    for (int32_t r = start; r > 0 && r < c.EndOfData() && b.records.size() < count;
         r = direction > 0 ? c.Next(r) : c.Prev(r))
        b.records.push_back(r);
    if (b.records.empty())
        return b;
    if (direction > 0) {
        if (c.Prev(b.records.front()) == 0)
            b.flags |= ResponseFlags::BeginOfData;
        if (c.Next(b.records.back()) == c.EndOfData())
            b.flags |= ResponseFlags::EndOfData;
    } else if (c.Prev(b.records.back()) == 0) {
        b.flags |= ResponseFlags::BeginOfData;
    }
    return b;
}

// The end-of-data position as an answer: no blocks.
Batch AtEnd(const Cursor& c)
{
    Batch b;
    b.flags = ResponseFlags::EndOfData;
    if (c.Next(0) == c.EndOfData())
        b.flags |= ResponseFlags::BeginOfData;
    return b;
}

Batch Skip(const Cursor& c, int32_t base, int32_t n, size_t count)
{
    int32_t r = std::clamp(base, 0, c.EndOfData());
    if (n >= 0) {
        for (int32_t i = 0; i < n && r < c.EndOfData(); ++i)
            r = c.Next(r);
        if (r == 0)
            r = c.Next(0);
        return r >= c.EndOfData() ? AtEnd(c) : Collect(c, r, 1, count);
    }
    for (int64_t i = 0; i < -int64_t(n); ++i) {
        const int32_t p = c.Prev(r);
        if (p == 0) {
            // Past the first record: stand on it, at the beginning of data.
            const int32_t first = c.Next(0);
            if (first == c.EndOfData())
                return AtEnd(c);
            Batch b{{first}, ResponseFlags::BeginOfData | ResponseFlags::FirstRecord};
            return b;
        }
        r = p;
    }
    return Collect(c, r, -1, count);
}

Bytes MoveAnswer(OpenArea& area, const Cursor& c, Batch b, uint16_t code)
{
    Bytes a(kMaxFrameLength);
    const size_t first = kHeaderSize + kValueSize;
    size_t end = first, blocks = 0;
    for (int32_t r : b.records) {
        const size_t n = WriteBlock(*area.table, r, std::span<uint8_t>(a).subspan(end));
        if (n == 0)
            break;
        end += n;
        ++blocks;
    }
    if (blocks < b.records.size()) {
        if (blocks == 0)
            return ErrorAnswer(code, "Record too large for an answer");
        b.records.resize(blocks);  // the rest follows with the next request
        b.flags &= uint16_t(~ResponseFlags::EndOfData);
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

}  // namespace

Bytes AnswerMove(TableSession& s, const Request& rq)
{
    const uint16_t code = rq.header.requestCode;
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(code, "Work area not open");
    if (rq.header.param1 != 0)
        return ErrorAnswer(code, "Record changes are not supported");
    const Cursor c{*area->table, s.deletedMode == 1};
    const size_t count = std::max<size_t>(1, rq.header.param3);
    switch (code) {
    case REQ_GO_TOP: {
        const int32_t first = c.Next(0);
        return MoveAnswer(*area, c, first == c.EndOfData() ? AtEnd(c) : Collect(c, first, 1, count), code);
    }
    case REQ_GO_BOTTOM: {
        const int32_t last = c.Prev(c.EndOfData());
        return MoveAnswer(*area, c, last == 0 ? AtEnd(c) : Collect(c, last, -1, count), code);
    }
    case REQ_SKIP: {
        if (rq.frame.size() < kHeaderSize + kSkipPayload)
            return ErrorAnswer(code, "Skip request too short");
        const int32_t n = int32_t(GetU32(rq.frame.data() + kHeaderSize));
        const uint16_t cursor = GetU16(rq.frame.data() + kHeaderSize + 4);
        const int32_t base = cursor < area->batch.size() ? area->batch[cursor] : area->position;
        return MoveAnswer(*area, c, Skip(c, base, n, count), code);
    }
    default: return ErrorAnswer(code, "Unsupported request " + std::to_string(code));
    }
}

}  // namespace kelsrv
