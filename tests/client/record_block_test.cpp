/*
 * Tests the record block format in both directions: RecordBlockWriter packs one value per column
 * and Finish writes the head, while RecordBlockReader and CheckRecordBlock walk a block against
 * the expected column types. A block is a 10-byte head holding the record number, column count,
 * total length and flags, all little-endian. Next comes a map of two-bit change codes per column
 * packed into 16-bit words, then the values in column order. Code 0 is empty with no bytes, 1 and
 * 2 are a short and a long form, and 3 means unchanged.
 */
#include "wire/record_block.h"
#include "wire/wire_value.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <vector>

namespace kel {
namespace {

using Bytes = std::vector<uint8_t>;

// A block as the format table lays it out: head, map, values; the length is the sum.
Bytes Block(int32_t recNo, uint16_t count, uint16_t flags, const Bytes& map, const Bytes& values)
{
    // With the 10-byte head, a one-column block with a 2-byte map and 2 value bytes is 14 long.
    const size_t length = 10 + map.size() + values.size();
    const uint32_t r = uint32_t(recNo);
    // Each field is split into little-endian bytes; a negative record number keeps its
    // two's-complement bits, so -2 becomes FE FF FF FF.
    Bytes b{uint8_t(r),          uint8_t(r >> 8), uint8_t(r >> 16),     uint8_t(r >> 24), uint8_t(count),
            uint8_t(count >> 8), uint8_t(length), uint8_t(length >> 8), uint8_t(flags),   uint8_t(flags >> 8)};
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), values.begin(), values.end());
    return b;
}

Bytes Text(size_t n, char c = 'x') { return Bytes(n, uint8_t(c)); }

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct EncodeCase {
    const char* name;
    void (*write)(RecordBlockWriter&);
    uint8_t code;
    Bytes values;
};

// Text lengths around the one-byte length limit: 254 and 255 keep the short form, and 300 needs
// the long one.
const std::string k254(254, 'x'), k255(255, 'x'), k300(300, 'x');

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, OneColumnBlockBytes)
{
    const EncodeCase& c = GetParam();
    // The 0xEE fill makes bytes the writer did not set stand out; 400 covers the largest case, 10
    // + 2 + 302 for the 300-character text.
    Bytes out(400, 0xEE);
    RecordBlockWriter w(out, 1);
    c.write(w);
    const size_t n = w.Finish(7, 0);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + ptrdiff_t(n)), Block(7, 1, 0, {c.code, 0}, c.values));
}

// Integers and memo lengths take code 1 with two bytes only from -32767 to 32766; 32767 and -32768
// take code 2 with four, and zero takes code 0. A double without decimals is cut toward zero and
// sent as a short integer when that fits (12.9 and -12.9 give 12 and -12), otherwise as the full
// 8-byte double. Text loses trailing blanks and gets a one-byte length, or two above 255, plus a
// zero pad when the total is odd: 1 + 254 needs one, 1 + 255 none. Logicals live in the code
// alone.
INSTANTIATE_TEST_SUITE_P(
    RecordBlock, EncodeTable,
    ::testing::Values(
        EncodeCase{"Int32766", [](RecordBlockWriter& w) { w.Int32(32766); }, 1, {0xFE, 0x7F}},
        EncodeCase{"Int32767", [](RecordBlockWriter& w) { w.Int32(32767); }, 2, {0xFF, 0x7F, 0, 0}},
        EncodeCase{"IntMinus32768", [](RecordBlockWriter& w) { w.Int32(-32768); }, 2, {0x00, 0x80, 0xFF, 0xFF}},
        EncodeCase{"IntMinus32767", [](RecordBlockWriter& w) { w.Int32(-32767); }, 1, {0x01, 0x80}},
        EncodeCase{"IntZero", [](RecordBlockWriter& w) { w.Int32(0); }, 0, {}},
        EncodeCase{"Double12_9NoDecimals", [](RecordBlockWriter& w) { w.Double(12.9, true); }, 1, {0x0C, 0x00}},
        EncodeCase{"DoubleMinus12_9NoDecimals", [](RecordBlockWriter& w) { w.Double(-12.9, true); }, 1, {0xF4, 0xFF}},
        EncodeCase{"Double12_9TwoDecimals",
                   [](RecordBlockWriter& w) { w.Double(12.9, false); },
                   2,
                   {0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x29, 0x40}},
        EncodeCase{"DoubleMinus32768NoDecimals",
                   [](RecordBlockWriter& w) { w.Double(-32768.0, true); },
                   2,
                   {0, 0, 0, 0, 0, 0, 0xE0, 0xC0}},
        EncodeCase{"DoubleZero", [](RecordBlockWriter& w) { w.Double(0.0, false); }, 0, {}},
        EncodeCase{"Date20240305", [](RecordBlockWriter& w) { w.Date("20240305"); }, 1, {120, 124, 3, 5}},
        EncodeCase{"Date19991231", [](RecordBlockWriter& w) { w.Date("19991231"); }, 1, {119, 199, 12, 31}},
        EncodeCase{"DateBlank", [](RecordBlockWriter& w) { w.Date("        "); }, 0, {}},
        EncodeCase{"TextABWithBlanks", [](RecordBlockWriter& w) { w.Character("AB        "); }, 1, {2, 'A', 'B', 0}},
        EncodeCase{"TextAllBlanks", [](RecordBlockWriter& w) { w.Character("          "); }, 0, {}},
        EncodeCase{"Text254", [](RecordBlockWriter& w) { w.Character(k254); }, 1, Concat({{254}, Text(254), {0}})},
        EncodeCase{"Text255", [](RecordBlockWriter& w) { w.Character(k255); }, 1, Concat({{255}, Text(255)})},
        EncodeCase{"Text300", [](RecordBlockWriter& w) { w.Character(k300); }, 2, Concat({{0x2C, 0x01}, Text(300)})},
        EncodeCase{"LogicalTrue", [](RecordBlockWriter& w) { w.Logical(true); }, 1, {}},
        EncodeCase{"LogicalFalse", [](RecordBlockWriter& w) { w.Logical(false); }, 2, {}},
        EncodeCase{"MemoZero", [](RecordBlockWriter& w) { w.Memo(0); }, 0, {}},
        EncodeCase{"Memo32766", [](RecordBlockWriter& w) { w.Memo(32766); }, 1, {0xFE, 0x7F}},
        EncodeCase{"Memo32767", [](RecordBlockWriter& w) { w.Memo(32767); }, 2, {0xFF, 0x7F, 0, 0}},
        EncodeCase{"Memo65535", [](RecordBlockWriter& w) { w.Memo(65535); }, 2, {0xFF, 0xFF, 0, 0}},
        EncodeCase{"Unchanged", [](RecordBlockWriter& w) { w.Unchanged(); }, 3, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Nine columns: a map of two u16 words, the ninth code in bits 0 and 1 of the second.
const std::vector<ColumnType> kNine{ColumnType::Character, ColumnType::Int32,   ColumnType::Logical,
                                    ColumnType::Date,      ColumnType::Memo,    ColumnType::Double,
                                    ColumnType::Int32,     ColumnType::Logical, ColumnType::Character};

// Read two bits at a time from bit 0, map word 0x8915 gives codes 1, 1, 1, 0, 1, 2, 0, 2 for the
// first eight columns, and the second word gives 1 for the ninth. The values take 2 + 2 + 2 + 8 +
// 4 = 18 bytes, so the length is 10 + 4 + 18 = 32.
Bytes NineColumnBlock()
{
    return Block(-2, 9, BlockFlags::Deleted, {0x15, 0x89, 0x01, 0x00},
                 {1, 'A', 5, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 3, 'X', 'Y', 'Z'});
}

TEST(RecordBlock, NineColumnMapTakesTwoWords)
{
    Bytes out(64, 0xEE);
    RecordBlockWriter w(out, 9);
    w.Character("A");
    w.Int32(5);
    w.Logical(true);
    w.Date("        ");
    w.Memo(10);
    // 1.5 has decimals, so it goes as the full 8-byte double with code 2.
    w.Double(1.5, false);
    w.Int32(0);
    w.Logical(false);
    w.Character("XYZ");
    const size_t n = w.Finish(-2, BlockFlags::Deleted);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + ptrdiff_t(n)), NineColumnBlock());
}

TEST(RecordBlock, ReaderYieldsEveryColumnOfTheNineColumnBlock)
{
    const Bytes b = NineColumnBlock();
    RecordBlockReader r(b);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.head().recNo, -2);
    EXPECT_EQ(r.head().columnCount, 9);
    EXPECT_EQ(r.head().length, 32);
    EXPECT_EQ(r.head().flags, BlockFlags::Deleted);
    EXPECT_EQ(r.Code(8), ChangeCode::Short);
    ColumnValue v[9];
    for (size_t i = 0; i < 9; ++i)
        ASSERT_TRUE(r.Next(kNine[i], v[i])) << i;
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(v[0].Text(), "A");
    // at is where a column's bytes start in the block: 14 is just past the head and the 4-byte
    // map, and 28 follows the 2 + 2 + 2 + 8 bytes of the values between.
    EXPECT_EQ(v[0].at, 14u);
    EXPECT_EQ(v[1].Int32(), 5);
    EXPECT_TRUE(v[2].Logical());
    EXPECT_EQ(v[3].code, ChangeCode::Empty);
    EXPECT_EQ(v[4].MemoLength(), 10u);
    EXPECT_EQ(v[5].Double(), 1.5);
    EXPECT_EQ(v[6].code, ChangeCode::Empty);
    EXPECT_EQ(v[6].Int32(), 0);
    EXPECT_FALSE(v[7].Logical());
    EXPECT_EQ(v[8].Text(), "XYZ");
    EXPECT_EQ(v[8].at, 28u);
    // Asking for a tenth column fails and leaves the reason in error().
    EXPECT_FALSE(r.Next(ColumnType::Int32, v[0]));
    EXPECT_EQ(r.error(), BlockError::ColumnCount);
}

TEST(RecordBlock, ReaderDecodesTheEncodingTableBack)
{
    Bytes out(1024);
    RecordBlockWriter w(out, 8);
    w.Int32(-32768);
    w.Int32(32766);
    w.Double(12.9, true);
    w.Double(12.9, false);
    w.Date("20240305");
    w.Character(k300);
    w.Memo(65535);
    // Trailing blanks are trimmed before writing, so this reads back as the 254 characters alone.
    w.Character(k254 + "  ");
    const size_t n = w.Finish(1, 0);
    ASSERT_NE(n, 0u);
    const ColumnType types[] = {ColumnType::Int32, ColumnType::Int32,     ColumnType::Double, ColumnType::Double,
                                ColumnType::Date,  ColumnType::Character, ColumnType::Memo,   ColumnType::Character};
    RecordBlockReader r(std::span<uint8_t>(out).first(n));
    ColumnValue v[8];
    for (size_t i = 0; i < 8; ++i)
        ASSERT_TRUE(r.Next(types[i], v[i])) << i;
    EXPECT_EQ(v[0].Int32(), -32768);
    EXPECT_EQ(v[1].Int32(), 32766);
    // Written without decimals, 12.9 was cut to the integer 12.
    EXPECT_EQ(v[2].Double(), 12.0);
    EXPECT_EQ(v[3].Double(), 12.9);
    EXPECT_EQ(std::string(v[4].DateText().data(), 8), "20240305");
    EXPECT_EQ(v[5].Text(), k300);
    EXPECT_EQ(v[5].code, ChangeCode::Long);
    EXPECT_EQ(v[6].MemoLength(), 65535u);
    EXPECT_EQ(v[7].Text(), k254);
}

TEST(RecordBlock, UnchangedCodeIsReadAsNoBytesOrInTheRecordForm)
{
    // Code 3 for an int32, then a short text: as changes the text follows at once; as a
    // whole record the int32 takes four bytes.
    const Bytes b = Block(1, 2, 0, {0x07, 0}, {1, 'Q', 9, 0});
    ColumnValue a, t;
    RecordBlockReader changes(b);
    ASSERT_TRUE(changes.Next(ColumnType::Int32, a));
    ASSERT_TRUE(changes.Next(ColumnType::Character, t));
    EXPECT_EQ(a.code, ChangeCode::Unchanged);
    EXPECT_FALSE(a.HasBytes());
    EXPECT_EQ(t.Text(), "Q");

    RecordBlockReader record(b, UnchangedForm::AsRecord);
    ASSERT_TRUE(record.Next(ColumnType::Int32, a));
    // In record form the four bytes 1, 'Q', 9, 0 read little-endian give 0x00095101, which leaves
    // no bytes for the text.
    EXPECT_EQ(a.Int32(), 0x0009'5101);
    EXPECT_FALSE(record.Next(ColumnType::Character, t));
    EXPECT_EQ(record.error(), BlockError::ValuePastEnd);
}

struct BadCase {
    const char* name;
    Bytes bytes;
    std::vector<ColumnType> types;
    BlockError error;
};

class BadBlocks : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadBlocks, AreRefusedWithTheirError)
{
    const BadCase& c = GetParam();
    // The bytes sit at the end of their own allocation, so a read past them is caught by
    // the sanitizer build.
    const std::vector<uint8_t> exact(c.bytes);
    EXPECT_EQ(CheckRecordBlock(exact, c.types), c.error);
}

// Overwrites the head's length field so it disagrees with the bytes that follow.
Bytes WithLength(Bytes b, uint16_t length)
{
    b[6] = uint8_t(length);
    b[7] = uint8_t(length >> 8);
    return b;
}

// Each one-column block built here is 14 bytes. The length must be even, within the bytes given
// and at least head plus map. Values are bounded by that length rather than the buffer, so
// IntPastLength fails even with 16 bytes present. In LongTextPrefixPastEnd, map 0x09 makes the int
// short and the text long, and the int's two bytes leave none for the text's 2-byte length.
INSTANTIATE_TEST_SUITE_P(
    RecordBlock, BadBlocks,
    ::testing::Values(
        BadCase{"Empty", {}, {}, BlockError::TooShort},
        BadCase{"HeadCut", {1, 0, 0, 0, 1, 0, 12}, {ColumnType::Int32}, BlockError::TooShort},
        BadCase{"MapCut", Bytes(Block(1, 9, 0, {0, 0}, {})), std::vector<ColumnType>(9, ColumnType::Int32),
                BlockError::TooShort},
        BadCase{
            "OddLength", WithLength(Block(1, 1, 0, {1, 0}, {1, 0}), 13), {ColumnType::Int32}, BlockError::BadLength},
        BadCase{"LengthPastBytes",
                WithLength(Block(1, 1, 0, {1, 0}, {1, 0}), 16),
                {ColumnType::Int32},
                BlockError::BadLength},
        BadCase{"LengthBelowMap",
                WithLength(Block(1, 1, 0, {1, 0}, {1, 0}), 10),
                {ColumnType::Int32},
                BlockError::BadLength},
        BadCase{"IntPastLength",
                WithLength(Block(1, 1, 0, {2, 0}, {1, 0, 0, 0}), 14),
                {ColumnType::Int32},
                BlockError::ValuePastEnd},
        BadCase{
            "ShortTextPastEnd", Block(1, 1, 0, {1, 0}, {200, 'a'}), {ColumnType::Character}, BlockError::ValuePastEnd},
        BadCase{
            "LongTextPastEnd", Block(1, 1, 0, {2, 0}, {0xFF, 0xFF}), {ColumnType::Character}, BlockError::ValuePastEnd},
        BadCase{"LongTextPrefixPastEnd",
                Block(1, 2, 0, {0x09, 0}, {1, 0}),
                {ColumnType::Int32, ColumnType::Character},
                BlockError::ValuePastEnd},
        BadCase{"DoublePastEnd", Block(1, 1, 0, {2, 0}, {0, 0, 0, 0}), {ColumnType::Double}, BlockError::ValuePastEnd},
        BadCase{"IntGivenTheEightBytesOfADouble",
                Block(1, 1, 0, {2, 0}, {0, 0, 0, 0, 0, 0x88, 0xE3, 0x40}),
                {ColumnType::Int32},
                BlockError::BytesLeft},
        BadCase{"BytesAfterTheLastValue",
                Block(1, 2, 0, {0x05, 0}, {7, 0, 9, 0, 0, 0}),
                {ColumnType::Int32, ColumnType::Int32},
                BlockError::BytesLeft},
        BadCase{"UnknownTypeWithBytes", Block(1, 1, 0, {1, 0}, {1, 0}), {ColumnType(0x802)}, BlockError::UnknownType},
        BadCase{"FewerColumnsThanExpected",
                Block(1, 1, 0, {0, 0}, {}),
                {ColumnType::Int32, ColumnType::Int32},
                BlockError::ColumnCount}),
    [](const auto& info) { return std::string(info.param.name); });

// A type the reader does not know is refused only when its column has bytes to read; code 0 needs
// none.
TEST(RecordBlock, UnknownTypeWithoutBytesIsAccepted)
{
    const Bytes b = Block(1, 1, 0, {0, 0}, {});
    EXPECT_EQ(CheckRecordBlock(b, std::vector<ColumnType>{ColumnType(0x802)}), BlockError::None);
}

TEST(RecordBlock, WriterNeverPassesItsBuffer)
{
    Bytes out(40, 0xEE);
    // The writer gets only the first 20 bytes; the other 20 show that it writes nothing beyond
    // them.
    RecordBlockWriter w(std::span<uint8_t>(out).first(20), 2);
    w.Int32(100000);       // 4 bytes: 10 + 2 + 4 = 16
    w.Character("ABCDE");  // 6 more bytes do not fit in 20
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.Finish(1, 0), 0u);
    EXPECT_EQ(Bytes(out.begin() + 20, out.end()), Bytes(20, 0xEE));

    // Eight bytes cannot hold even the 10-byte head.
    RecordBlockWriter tiny(std::span<uint8_t>(out).first(8), 1);
    tiny.Int32(1);
    EXPECT_EQ(tiny.Finish(1, 0), 0u);
}

TEST(RecordBlock, WriterRefusesAColumnCountItWasNotGiven)
{
    Bytes out(64);
    // Finish fails when the number of values written differs from the count given at construction,
    // whether fewer or more.
    RecordBlockWriter fewer(out, 2);
    fewer.Int32(1);
    EXPECT_EQ(fewer.Finish(1, 0), 0u);
    RecordBlockWriter more(out, 1);
    more.Int32(1);
    more.Int32(2);
    EXPECT_EQ(more.Finish(1, 0), 0u);
}

TEST(RecordBlock, CharacterHandsBackTheTextToTranslate)
{
    Bytes out(32);
    RecordBlockWriter w(out, 1);
    // The span covers the trimmed text inside the output and can be changed before Finish. The
    // block is 16 = 10 + 2 + 4, the last 4 being the length byte, two letters and a pad.
    std::span<uint8_t> text = w.Character("ab  ");
    ASSERT_EQ(text.size(), 2u);
    text[0] = 'Z';
    ASSERT_EQ(w.Finish(1, 0), 16u);
    EXPECT_EQ(out[12], 2);
    EXPECT_EQ(out[13], 'Z');
}

TEST(WireValue, TypeLengthValueAndPad)
{
    Bytes out(16, 0xEE);
    const Bytes abc{'A', 'B', 'C'};
    // A wire value is a 16-bit type, a 16-bit length, the value and a pad to an even total: 2 + 2
    // + 3 + 1 = 8 for "ABC", while the 4-byte date needs no pad.
    ASSERT_EQ(WriteWireValue(out, ColumnType::Character, abc), 8u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{1, 0, 3, 0, 'A', 'B', 'C', 0}));
    const Bytes date{120, 124, 3, 5};
    ASSERT_EQ(WriteWireValue(out, ColumnType::Date, date), 8u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{8, 0, 4, 0, 120, 124, 3, 5}));

    // Reading starts at the front of the buffer, which now holds the date written second.
    auto v = ReadWireValue(out);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, 8);
    EXPECT_EQ(Bytes(v->value.begin(), v->value.end()), date);
    // Seven bytes are one short of the eight the date value needs, so both directions refuse.
    EXPECT_FALSE(ReadWireValue(std::span<uint8_t>(out).first(7)));
    EXPECT_EQ(WriteWireValue(std::span<uint8_t>(out).first(7), ColumnType::Date, date), 0u);
}

// The date of a seek, scope or key value and its four bytes, both ways: four zero bytes
// are the empty date at either end.
TEST(DateValue, FourZeroBytesAreTheEmptyDate)
{
    // In these cases the first two bytes are 100 plus each half of the year (2024 gives 120 and
    // 124), so even year 0 is not four zeros. The blank, empty and dashed texts give the empty
    // date, which reads back as eight blanks.
    struct Case {
        const char* text;
        std::array<uint8_t, 4> bytes;
        const char* back;  // the text the bytes give back
    } cases[] = {
        {"20240305", {120, 124, 3, 5}, "20240305"}, {"19991231", {119, 199, 12, 31}, "19991231"},
        {"00000101", {100, 100, 1, 1}, "00000101"},  // the year 0 is a date, not the empty one
        {"        ", {0, 0, 0, 0}, "        "},     {"", {0, 0, 0, 0}, "        "},
        {"2024-3-5", {0, 0, 0, 0}, "        "},  // not eight digits: the empty date
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateValueBytes(c.text), c.bytes);
        const auto text = DateTextFromBytes(std::span<const uint8_t, 4>(c.bytes));
        EXPECT_EQ(std::string(text.data(), text.size()), c.back);
    }
}

}  // namespace
}  // namespace kel
