// Request frames of the table requests, laid out by hand, and a small table to serve.
#pragma once
#include "server/config.h"
#include "server/store/table.h"
#include "server/tables/table_answers.h"
#include "wire/frame.h"
#include "wire/record_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelsrv::test {

inline void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline void Append16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void Append32(Bytes& b, uint32_t v)
{
    Append16(b, uint16_t(v));
    Append16(b, uint16_t(v >> 16));
}

inline void AppendText(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// The 16-byte header: length big-endian, then code, client id, area index, flags and the
// three arguments little-endian; the payload after it.
inline Bytes Frame(uint16_t code, uint16_t area, uint16_t flags, uint16_t p1, uint16_t p2, uint16_t p3,
                   const Bytes& payload = {})
{
    Bytes f(16);
    const size_t n = 16 + payload.size();
    f[0] = uint8_t(n >> 8);
    f[1] = uint8_t(n);
    Put16(f, 2, code);
    Put16(f, 4, 1);
    Put16(f, 6, area);
    Put16(f, 8, flags);
    Put16(f, 10, p1);
    Put16(f, 12, p2);
    Put16(f, 14, p3);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

inline Request AsRequest(const Bytes& frame) { return Request{kel::DecodeRequestHeader(frame.data()), frame, 1}; }

// Open request: flags, 8, 0, the cache size; 0, 0, u32 0; owner, table, two empty qualifiers.
inline Bytes OpenFrame(uint16_t area, uint16_t flags, uint16_t cache, const std::string& owner,
                       const std::string& table)
{
    Bytes payload(8, 0);
    AppendText(payload, owner);
    AppendText(payload, table);
    AppendText(payload, "");
    AppendText(payload, "");
    return Frame(3, area, flags, 8, 0, cache, payload);
}

inline Bytes SkipFrame(uint16_t area, int32_t n, uint16_t cursor, uint16_t count)
{
    Bytes payload;
    Append32(payload, uint32_t(n));
    Append16(payload, cursor);
    return Frame(10, area, 0, 0, 0, count, payload);
}

// PEOPLE, owner DATA: one column of every type, an order on NAME, seven records, the
// third deleted.
inline Table People()
{
    using kel::ColumnType;
    Table t;
    t.owner = "DATA";
    t.name = "PEOPLE";
    t.columns = {{"NAME", ColumnType::Character, 10, 0, {}}, {"AGE", ColumnType::Int32, 3, 0, {}},
                 {"PAID", ColumnType::Logical, 1, 0, {}},    {"BORN", ColumnType::Date, 8, 0, {}},
                 {"NOTE", ColumnType::Memo, 10, 0, false},   {"SCORE", ColumnType::Double, 6, 2, {}}};
    t.orders = {{1, "NAME", "NAME", 0, nullptr}};
    const char* names[] = {"Ada", "Bo", "Cy", "Di", "Ed", "Flo", "Gus"};
    for (int i = 0; i < 7; ++i) {
        Record r;
        r.values = {Value{names[i]},   Value{"", 34 + i},         Value{"", 0, 0.0, i % 2 == 0},
                    Value{"19900102"}, Value{i == 0 ? "hi" : ""}, Value{"", 0, 12.5 + i}};
        r.deleted = i == 2;
        t.records.push_back(r);
    }
    return t;
}

// WIDE, owner DATA: TEXT C(30000) and MORE C(40000). Records 1 to 3 fill TEXT, so that two
// of them fit one answer; record 4, deleted, fills both and fits no answer.
inline Table Wide()
{
    using kel::ColumnType;
    Table t;
    t.owner = "DATA";
    t.name = "WIDE";
    t.columns = {{"TEXT", ColumnType::Character, 30000, 0, {}}, {"MORE", ColumnType::Character, 40000, 0, {}}};
    for (int i = 0; i < 4; ++i) {
        Record r;
        r.values = {Value{std::string(30000, char('a' + i))}, Value{i == 3 ? std::string(40000, 'z') : ""}};
        r.deleted = i == 3;
        t.records.push_back(r);
    }
    return t;
}

using namespace kel;

// The answer as it goes on the wire: its length written in front.
inline Bytes Answer(TableSession& s, const Bytes& frame)
{
    Bytes a = AnswerTableRequest(s, AsRequest(frame));
    if (a.size() >= 2)
        WriteFrameLength(a.data(), uint16_t(a.size()), LengthOrder::Wire);
    return a;
}

inline ResponseHeader Head(const Bytes& a) { return DecodeResponseHeader(a.data()); }

struct Moved {
    uint16_t code = 0;
    uint16_t flags = 0;
    int32_t value = 0;
    std::vector<int32_t> records;
    std::vector<uint16_t> blockFlags;
};

// Reads a positioning answer: header, value and the record number of each block.
inline Moved ReadMove(const Bytes& a)
{
    Moved m;
    const ResponseHeader h = Head(a);
    m.code = h.responseCode;
    m.flags = h.responseFlags;
    m.value = int32_t(a[16] | (a[17] << 8) | (a[18] << 16) | (uint32_t(a[19]) << 24));
    size_t at = 16 + h.param2;
    for (uint16_t i = 0; i < h.param3; ++i) {
        RecordBlockReader r(std::span<const uint8_t>(a).subspan(at));
        EXPECT_TRUE(r.ok());
        if (!r.ok())
            break;
        m.records.push_back(r.head().recNo);
        m.blockFlags.push_back(r.head().flags);
        at += r.head().length;
    }
    EXPECT_EQ(at, a.size());
    return m;
}

}  // namespace kelsrv::test
