// Record encoding: the change block of each column type byte by byte, the column
// map, and what the decoders make of records and changes, good and bad.
#include "client/records/record_codec.h"
#include "client/session/session_state.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <cstring>

using namespace clienttest;

namespace {

using kel::ColumnType;

// Columns 1 to 8 of the table MIXED.
enum Col : uint16_t {
    // Numbering from 1 lets each name act as the 1-based column number that ChangeBlock and
    // FieldGet take, while Slot subtracts one to index the area's columns.
    C10 = 1,
    C300,
    INT,
    F0,
    F2,
    LOG,
    DAT,
    MEMO
};

kelsrv::Table Mixed()
{
    std::vector<kelsrv::Column> cols{
        {"C10", ColumnType::Character, 10, 0, {}}, {"C300", ColumnType::Character, 300, 0, {}},
        {"INT", ColumnType::Int32, 9, 0, {}},      {"F0", ColumnType::Double, 12, 0, {}},
        {"F2", ColumnType::Double, 10, 2, {}},     {"LOG", ColumnType::Logical, 1, 0, {}},
        {"DAT", ColumnType::Date, 8, 0, {}},       {"MEMO", ColumnType::Memo, 10, 0, {}},
    };
    // The cell lambda outlives this call and cols is moved into MakeTable, so the lambda captures
    // its own copy to look up each column's empty value.
    auto copy = cols;
    return MakeTable("MIXED", std::move(cols), 2, [copy](int, size_t c) { return kelsrv::EmptyValue(copy[c]); });
}

// Writes the low n bytes of v, least significant first, and drops any higher bits; Le(32766, 2)
// gives 0xFE, 0x7F.
Bytes Le(uint64_t v, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(v >> (8 * i));
    return b;
}

// memcpy takes the double's bit pattern without breaking aliasing rules, and Le then writes it
// little-endian whatever the host's byte order.
Bytes DoubleBytes(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return Le(bits, 8);
}

// A block of `columns` columns in which only `column` (1-based) changed, with
// `code` and `value`; the others carry code 3.
Bytes ChangeBlock(int32_t recNo, size_t columns, size_t column, uint8_t code, const Bytes& value)
{
    // The map has two bytes for each started group of eight columns, at two bits per column: eight
    // columns take two bytes, nine take four.
    const size_t map = 2 * ((columns + 7) / 8);
    Bytes b(10 + map, 0);
    for (size_t i = 0; i < columns; ++i) {
        const uint8_t c = i + 1 == column ? code : 3;
        // Column i's code sits at bits 2*(i%4) of byte 10 + i/4, so column 9 (i = 8) lands in bits
        // 0 and 1 of byte 12, the first byte of the second map word.
        b[10 + i / 4] = uint8_t(b[10 + i / 4] | (c << (2 * (i % 4))));
    }
    b.insert(b.end(), value.begin(), value.end());
    // Bytes 8 and 9 stay zero here; tests write record marks there afterwards.
    const Bytes head = Le(uint32_t(recNo), 4);
    std::copy(head.begin(), head.end(), b.begin());
    Put16(b, 4, uint16_t(columns));
    // The length is taken after the value is appended, so it counts the ten-byte head, the map and
    // the value: eight columns with {1, 'Q'} give 14.
    Put16(b, 6, uint16_t(b.size()));
    return b;
}

// The length is one byte in the short form or two little-endian bytes in the long form, and a zero
// pads the value to an even size: 254 short makes 255 bytes plus a pad, while 300 long makes 302
// with none.
Bytes TextValue(size_t n, bool longForm)
{
    Bytes b = longForm ? Le(n, 2) : Bytes{uint8_t(n)};
    b.insert(b.end(), n, 'x');
    if (b.size() % 2)
        b.push_back(0);
    return b;
}

class RecordCodec : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        Serve({Mixed()});
        ASSERT_TRUE(Use("KELNTX", "MIXED"));
        a_ = Current();
    }
    kel::ColumnSlot& Slot(uint16_t col) { return a_->columns[col - 1]; }
    void Change(uint16_t col)
    {
        // chFlds must match the number of marked columns, which EncodeChanges checks, so every
        // mark is paired with an increment.
        Slot(col).flags = uint16_t((Slot(col).flags | kel::ColumnFlags::Changed) & ~kel::ColumnFlags::Empty);
        ++a_->chFlds;
    }
    Bytes Encode()
    {
        // Filling with 0xAA makes any unwritten byte visible, and the buffer is cut to the
        // returned length, which is zero when nothing is sent.
        Bytes out(a_->recordSlotSize, 0xAA);
        const uint16_t n = kel::EncodeChanges(a_, out);
        out.resize(n);
        return out;
    }
    void SetText(uint16_t col, const std::string& s)
    {
        std::memset(Slot(col).value.text, ' ', Slot(col).width);
        std::memcpy(Slot(col).value.text, s.data(), s.size());
    }
    kel::ClientArea* a_ = nullptr;
};

struct EncodeCase {
    const char* what;
    uint16_t column;
    std::function<void(kel::ColumnSlot&)> set;
    uint8_t code;
    Bytes value;
};

TEST_F(RecordCodec, EachValueEncodesInItsForm)
{
    const auto i32 = [](int32_t v) { return [v](kel::ColumnSlot& s) { s.value.i32 = v; }; };
    const auto dbl = [](double v) { return [v](kel::ColumnSlot& s) { s.value.dbl = v; }; };
    const auto memo = [](uint32_t v) { return [v](kel::ColumnSlot& s) { s.value.memoLength = v; }; };
    const auto date = [](const char* t) { return [t](kel::ColumnSlot& s) { std::memcpy(s.value.date, t, 9); }; };
    const auto text = [](size_t n) {
        return [n](kel::ColumnSlot& s) {
            std::memset(s.value.text, ' ', s.width);
            std::memset(s.value.text, 'x', n);
        };
    };
    // The cases fix the boundaries: integers and memo lengths at 32766 take code 1 with two bytes,
    // while 32767 and -32768 take code 2 with four. A double without decimals is cut to its
    // integer part if that fits (12.9 sends 12), zero and blank values send code 0 with no bytes,
    // trailing blanks are dropped from text, and logicals carry their value in the code alone.
    const EncodeCase cases[] = {
        {"int 32766", INT, i32(32766), 1, Le(32766, 2)},
        {"int 32767", INT, i32(32767), 2, Le(32767, 4)},
        {"int -32768", INT, i32(-32768), 2, Le(uint32_t(-32768), 4)},
        {"int -32767", INT, i32(-32767), 1, Le(uint16_t(-32767), 2)},
        {"int 0", INT, i32(0), 0, {}},
        {"12.9, no decimals", F0, dbl(12.9), 1, Le(12, 2)},
        {"12.9, two decimals", F2, dbl(12.9), 2, DoubleBytes(12.9)},
        {"-32768.0, no decimals", F0, dbl(-32768.0), 2, DoubleBytes(-32768.0)},
        {"0.0", F2, dbl(0.0), 0, {}},
        {"date", DAT, date("20240305"), 1, {120, 124, 3, 5}},
        {"blank date", DAT, date("        "), 0, {}},
        {"AB and blanks",
         C10,
         [](kel::ColumnSlot& s) { std::memcpy(s.value.text, "AB        ", 10); },
         1,
         {2, 'A', 'B', 0}},
        {"ten blanks", C10, text(0), 0, {}},
        {"254 characters", C300, text(254), 1, TextValue(254, false)},
        {"255 characters", C300, text(255), 1, TextValue(255, false)},
        {"300 characters", C300, text(300), 2, TextValue(300, true)},
        {"true", LOG, [](kel::ColumnSlot& s) { s.value.logical = 1; }, 1, {}},
        {"false", LOG, [](kel::ColumnSlot& s) { s.value.logical = 0; }, 2, {}},
        {"memo 32766", MEMO, memo(32766), 1, Le(32766, 2)},
        {"memo 32767", MEMO, memo(32767), 2, Le(32767, 4)},
        {"memo 70000", MEMO, memo(70000), 2, Le(70000, 4)},
        {"memo 0", MEMO, memo(0), 0, {}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Change adds to chFlds, so the count is reset for each case to keep exactly one column
        // counted.
        a_->chFlds = 0;
        c.set(Slot(c.column));
        Change(c.column);
        EXPECT_EQ(Encode(), ChangeBlock(1, 8, c.column, c.code, c.value));
        // A memo column keeps its mark for the memo write; every other column is sent.
        EXPECT_EQ((Slot(c.column).flags & kel::ColumnFlags::Changed) != 0, c.column == MEMO);
        EXPECT_EQ(a_->changedMemos, c.column == MEMO ? 1 : 0);
        // Clears the memo's remaining mark so that the next case starts with one changed column.
        Slot(c.column).flags &= ~kel::ColumnFlags::Changed;
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_F(RecordCodec, AChangeCountThatDoesNotMatchSendsNothingAndLosesNothing)
{
    SetText(C10, "A");
    Change(C10);
    Change(INT);
    // Two columns now carry the mark but the count says one, so nothing is encoded and both marks
    // stay in place.
    a_->chFlds = 1;
    EXPECT_EQ(Encode().size(), 0u);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1255);
    EXPECT_EQ(errors_[0].operation, "EncodeChanges");
    EXPECT_NE(errors_[0].description.find("chFlds not valid"), std::string::npos);
    EXPECT_TRUE(Slot(C10).flags & kel::ColumnFlags::Changed);
    EXPECT_TRUE(Slot(INT).flags & kel::ColumnFlags::Changed);
}

// The value of a N(10,2) field shows as wide as the field, whatever value it holds.
TEST_F(RecordCodec, ADoubleFieldShowsAsWideAsItsField)
{
    struct Case {
        double value;
        const char* shown;
    } cases[] = {{1234567.89, "1234567.89"}, {-123456.78, "-123456.78"}, {0.5, "      0.50"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The value goes in through FIELDPUT, and STR formats it with no width given, so the width
        // shown comes from the field.
        std::vector<rt::Item> put{rt::Item::integer(F2), rt::Item::number(c.value, 10, 2)};
        rt::callByName("FIELDPUT", put);
        std::vector<rt::Item> str{FieldGet(F2)};
        EXPECT_EQ(rt::callByName("STR", str).asText(), c.shown);
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_F(RecordCodec, TheChangePartCarriesTheBlockBehindTheMovePayload)
{
    SetText(C10, "Q");
    Change(C10);
    a_->appendPending = 1;
    // With appendPending set, the block gets the appended mark in bytes 8 and 9, and lastRecNo
    // becomes 1.
    kel::BuildChangePart(a_, 6);
    const uint8_t* f = kel::Session().comm.sendBuf.get();
    EXPECT_EQ(f[10], 1);
    EXPECT_EQ(f[12], 6);
    EXPECT_EQ(f[16 + 6], 0);  // no extra key columns
    Bytes expected = ChangeBlock(1, 8, C10, 1, {1, 'Q'});
    Put16(expected, 8, 0x0002);  // an appended record
    // The block follows the 16-byte header, the 6-byte move payload and two bytes, the first of
    // which holds the extra key column count.
    EXPECT_EQ(Bytes(f + 16 + 8, f + 16 + 8 + expected.size()), expected);
    EXPECT_EQ(kel::ReadFrameLength(f, kel::LengthOrder::Host), 16 + 8 + expected.size());
    EXPECT_EQ(a_->lastRecNo, 1);  // the appended record is one past the highest known
}

// Decoding: a scripted go-top answer with one block.
class RecordDecode : public TableTest {
protected:
    void OpenWith(std::vector<kelsrv::Table> tables, const char* name, Bytes block)
    {
        // Only the go-top request gets a scripted answer, so this block is what the opening Use
        // decodes; a four-byte word comes before it.
        script_ = [block](const kelsrv::Request& rq) -> std::optional<Bytes> {
            if (rq.header.requestCode != kel::REQ_GO_TOP)
                return std::nullopt;
            Bytes payload = Le(3, 4);
            payload.insert(payload.end(), block.begin(), block.end());
            return HeaderFrame({0, 0, 0, 0x0001 | 0x0004 | 0x4000, 0, 4, 1}, payload);
        };
        Serve(std::move(tables));
        ASSERT_TRUE(Use("KELNTX", name));
    }
};

kelsrv::Table Nine()
{
    std::vector<kelsrv::Column> cols;
    for (int i = 1; i <= 9; ++i)
        cols.push_back({"N" + std::to_string(i), ColumnType::Int32, 9, 0, {}});
    return MakeTable("NINE", cols, 1, [](int, size_t) { return kelsrv::Value{}; });
}

TEST_F(RecordDecode, TheNinthColumnsCodeLiesInTheSecondMapWord)
{
    Bytes block = ChangeBlock(1, 9, 9, 1, Le(77, 2));
    // Zeroing the map gives columns 1 to 8 code 0, the empty form, so only column 9 carries a
    // value.
    std::fill(block.begin() + 10, block.begin() + 14, 0);
    block[12] = 1;  // word 1, bits 0 and 1
    OpenWith({Nine()}, "NINE", block);
    EXPECT_EQ(FieldGet(9).asLong(), 77);
    EXPECT_EQ(FieldGet(1).asLong(), 0);
    rt::db::Area* a = rt::db::currentArea();
    EXPECT_TRUE(a->bof);
    EXPECT_FALSE(a->eof);

    kel::ClientArea* c = Current();
    c->columns[8].value.i32 = 5;
    c->columns[8].flags |= kel::ColumnFlags::Changed;
    c->chFlds = 1;
    Bytes out(c->recordSlotSize);
    out.resize(kel::EncodeChanges(c, out));
    // Every other column encodes as code 3 (0xFF per map byte), and column 9 has code 1 in byte 12
    // with the value 5 in two bytes, giving a length of 16.
    EXPECT_EQ(out, (Bytes{1, 0, 0, 0, 9, 0, 16, 0, 0, 0, 0xFF, 0xFF, 0x01, 0, 5, 0}));
}

TEST_F(RecordDecode, AColumnCountOneShortLeavesAnEmptyRecord)
{
    // The block claims eight columns while NINE has nine; column 9 lies outside an eight-column
    // block, so every code is 3 before the map is zeroed.
    Bytes block = ChangeBlock(1, 8, 9, 0, {});
    std::fill(block.begin() + 10, block.begin() + 12, 0);
    OpenWith({Nine()}, "NINE", block);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].operation, "DecodeRecord");
    EXPECT_NE(errors_[0].description.find("nRCols != actCNum"), std::string::npos);
    EXPECT_EQ(FieldGet(1).asLong(), 0);
    EXPECT_EQ(Current()->recNo, 1);
}

TEST_F(RecordDecode, ATextLongerThanItsColumnIsRefused)
{
    Bytes value{12};
    // Twelve characters for the ten-wide C10, plus a zero to keep the value even.
    value.insert(value.end(), 12, 'z');
    value.push_back(0);
    Bytes block = ChangeBlock(1, 8, 1, 1, value);
    std::fill(block.begin() + 10, block.begin() + 12, 0);
    block[10] = 1;
    OpenWith({Mixed()}, "MIXED", block);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1255);
    EXPECT_EQ(FieldGet(C10).asText(), std::string(10, ' '));
}

TEST_F(RecordDecode, MemoLengthsAbove65535AreKept)
{
    Bytes block = ChangeBlock(1, 8, MEMO, 2, Le(70000, 4));
    std::fill(block.begin() + 10, block.begin() + 12, 0);
    block[11] = 0x80;  // column 8: code 2
    OpenWith({Mixed()}, "MIXED", block);
    EXPECT_TRUE(errors_.empty());
    rt::db::Area* a = rt::db::currentArea();
    uint32_t length = 0;
    EXPECT_EQ(a->table->getVarLen(a, MEMO, &length), 0);
    EXPECT_EQ(length, 70000u);
}

TEST_F(RecordDecode, ChangesFromAnAnswerReplaceTheChangedColumnsOnly)
{
    Bytes empty = ChangeBlock(1, 8, 1, 0, {});
    std::fill(empty.begin() + 10, empty.begin() + 12, 0);
    OpenWith({Mixed()}, "MIXED", empty);
    kel::ClientArea* c = Current();
    ASSERT_TRUE(errors_.empty());
    // A local mark on C10 and a decoded 41 in INT are set up, with chFlds counting the one mark,
    // before the answer arrives.
    c->columns[0].flags |= kel::ColumnFlags::Changed;
    c->columns[2].value.i32 = 41;
    c->columns[2].flags = uint16_t((c->columns[2].flags | kel::ColumnFlags::Decoded) & ~kel::ColumnFlags::Empty);
    c->chFlds = 1;
    Bytes block = ChangeBlock(1, 8, C10, 1, {2, 'X', 'Y', 0});
    block[8] = 1;  // deleted
    Bytes answer = HeaderFrame({0, 0, 0, 0x0001, 0, 0, 1}, block);
    // DecodeChanges reads from the session's receive buffer, so the frame gets its length and is
    // copied there by hand.
    kel::WriteFrameLength(answer.data(), uint16_t(answer.size()), kel::LengthOrder::Host);
    std::memcpy(kel::Session().comm.recvBuf.get(), answer.data(), answer.size());
    EXPECT_EQ(kel::DecodeChanges(c), 0);
    EXPECT_EQ(FieldGet(C10).asText(), "XY        ");
    // INT keeps its 41 because the answer gives it code 3, unchanged.
    EXPECT_EQ(FieldGet(INT).asLong(), 41);
    EXPECT_EQ(c->chFlds, 0);
    EXPECT_EQ(c->deleted, 1);

    // An empty text in the short form blanks the column.
    Bytes blank = ChangeBlock(1, 8, C10, 1, {0, 0});
    Bytes blankAnswer = HeaderFrame({0, 0, 0, 0x0001, 0, 0, 1}, blank);
    kel::WriteFrameLength(blankAnswer.data(), uint16_t(blankAnswer.size()), kel::LengthOrder::Host);
    std::memcpy(kel::Session().comm.recvBuf.get(), blankAnswer.data(), blankAnswer.size());
    EXPECT_EQ(kel::DecodeChanges(c), 0);
    EXPECT_EQ(FieldGet(C10).asText(), std::string(10, ' '));

    // Offset 16 + 4 is the block's column count, behind the 16-byte header.
    Put16(answer, 16 + 4, 7);  // a column count that does not match
    std::memcpy(kel::Session().comm.recvBuf.get(), answer.data(), answer.size());
    EXPECT_NE(kel::DecodeChanges(c), 0);
    EXPECT_EQ(errors_.back().operation, "DecodeChanges");
}

}  // namespace
