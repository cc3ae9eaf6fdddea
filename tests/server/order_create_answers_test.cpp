// Creating and dropping orders, and key columns that the client fills, as the server
// answers for them.
#include "server/store/table_orders.h"
#include "table_fixture.h"
#include "wire/byte_order.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

namespace kelsrv {
namespace {

using namespace kel;
using namespace test;

constexpr uint16_t kChar = 1, kInt = 2;

// REQ_CREATE_ORDER: the storage parameters, the key length hint, the bag, the tag and the
// key text; the key offset is 54 + both names.
Bytes CreateFrame(uint16_t area, uint16_t flags, const std::string& bag, const std::string& tag, const std::string& key,
                  uint16_t type, uint16_t hint)
{
    Bytes p(50, 0xFF);
    Append16(p, hint);
    AppendText(p, bag);
    AppendText(p, tag);
    AppendText(p, key);
    return Frame(REQ_CREATE_ORDER, area, flags, uint16_t(54 + bag.size() + tag.size()), type, 0, p);
}

// The change part of record r: NAME set to `name` when one is given, the other data columns
// of PEOPLE as they are, and each key column named set to its text (short form); the block
// carries `flags`.
Bytes ChangePart(int32_t r, const std::vector<std::pair<uint16_t, std::string>>& keys, const std::string& name = "",
                 uint16_t flags = 0)
{
    Bytes c;
    Append16(c, uint16_t(keys.size()));
    Bytes values;
    uint32_t codes = name.empty() ? 0xFFF : 0xFFD;  // unchanged (3) but NAME short form (1)
    auto value = [&values](const std::string& text) {
        values.push_back(uint8_t(text.size()));
        values.insert(values.end(), text.begin(), text.end());
        if (values.size() % 2)
            values.push_back(0);
    };
    if (!name.empty())
        value(name);
    for (size_t k = 0; k < keys.size(); ++k) {
        Append16(c, keys[k].first);
        codes |= 1u << (12 + 2 * k);
        value(keys[k].second);
    }
    Append32(c, uint32_t(r));
    Append16(c, uint16_t(6 + keys.size()));
    Append16(c, uint16_t(12 + values.size()));
    Append16(c, flags);
    Append16(c, uint16_t(codes));
    c.insert(c.end(), values.begin(), values.end());
    return c;
}

Bytes KeyChange(int32_t r, const std::vector<std::pair<uint16_t, std::string>>& keys)
{
    return Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(r, keys));
}

Bytes KeyChange(int32_t r, uint16_t id, const std::string& text) { return KeyChange(r, {{id, text}}); }

// An update of record r's deleted mark alone: its six data columns and key column `id`
// unchanged (code 3).
Bytes MarkChange(int32_t r, uint16_t id, bool deleted)
{
    Bytes c;
    Append16(c, 1);
    Append16(c, id);
    Append32(c, uint32_t(r));
    Append16(c, 7);
    Append16(c, 12);
    Append16(c, deleted ? BlockFlags::Deleted : 0);
    Append16(c, 0x3FFF);
    return Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, c);
}

Bytes KeyColumnDone(uint16_t area) { return Frame(REQ_KEY_COLUMN_DONE, area, 0, 0, 0, 0, Bytes(50, 0xFF)); }

class OrderCreateAnswers : public ::testing::Test {
protected:
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(People());
        return t;
    }()};
    TableSession s{catalogue};

    void SetUp() override { ASSERT_EQ(Head(Open(s, 0x0400)).responseFlags & 0x0401, 0x0001); }
    Bytes Open(TableSession& in, uint16_t flags) { return Answer(in, OpenFrame(0, flags, 5, "DATA", "people")); }
    Bytes SetOrder(uint16_t flags, uint16_t place) { return Answer(s, Frame(REQ_SET_ORDER, 0, flags, place, 0, 0)); }
    // The records from the top, as far as one answer of 10 goes.
    std::vector<int32_t> FromTop() { return ReadMove(Answer(s, Frame(REQ_GO_TOP, 0, 0, 0, 0, 10))).records; }
    size_t OrderCount() { return s.Area(0)->orderIds.size(); }
    // Fills key column `id` with the names of PEOPLE reversed: record 1 "g", ..., record 7 "a".
    void FillReversed(uint16_t id)
    {
        for (int32_t r = 1; r <= 7; ++r)
            ASSERT_EQ(Head(Answer(s, KeyChange(r, id, std::string(1, char('a' + 7 - r))))).responseFlags,
                      ResponseFlags::Done);
    }
};

TEST_F(OrderCreateAnswers, AKeyTheServerEvaluatesNamesItsColumn)
{
    // AGE has no order: the server keeps the keys, descending here.
    const Bytes a = Answer(s, CreateFrame(0, 0x0002, "BYAGE", "", "AGE", kInt, 4));
    Bytes expected(32, 0);
    expected[1] = 32;
    expected[2] = REQ_CREATE_ORDER;
    expected[8] = 0x01;  // done, no key column record
    expected[12] = 1;    // the key's column: AGE
    expected[16] = 2;    // the new order's id; six map words follow
    EXPECT_EQ(a, expected);
    ASSERT_EQ(OrderCount(), 2u);
    ASSERT_EQ(SetOrder(0, 1)[8], 1);
    EXPECT_EQ(FromTop(), (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(OrderCreateAnswers, AKeyTheServerCannotEvaluateGetsAKeyColumnFilledByTheClient)
{
    const Bytes a = Answer(s, CreateFrame(0, 0, "LOW", "", "LOWER(NAME)", kChar, 10));
    Bytes expected(56, 0);
    expected[1] = 56;
    expected[2] = REQ_CREATE_ORDER;
    expected[8] = 0x81;   // done, a key column record at 20
    expected[12] = 7;     // the key column's id, after the six data columns
    expected[16] = 2;     // the order's id
    expected[20] = 0x02;  // the client computes the column
    expected[22] = 1;     // character
    expected[24] = 10;    // key length
    expected[28] = 7;     // column id
    const char name[] = "KEY7";
    std::copy(name, name + 4, expected.begin() + 30);  // then seven map words
    EXPECT_EQ(a, expected);

    ASSERT_EQ(SetOrder(0, 1)[8], 1);
    FillReversed(7);
    EXPECT_EQ(FromTop(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));  // natural order until the fill is done
    EXPECT_EQ(Answer(s, KeyColumnDone(0)), (Bytes{0, 16, REQ_KEY_COLUMN_DONE, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(FromTop(), (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1}));
    // A later change moves the record in the order.
    ASSERT_EQ(Head(Answer(s, KeyChange(7, 7, "z"))).responseFlags, ResponseFlags::Done);
    EXPECT_EQ(FromTop(), (std::vector<int32_t>{6, 5, 4, 3, 2, 1, 7}));

    // A second client sees the order and its key column in the open answer.
    TableSession other{catalogue};
    const Bytes open = Open(other, 0x0400);
    const ResponseHeader h = Head(open);
    EXPECT_EQ(h.result, 6);
    ASSERT_EQ(h.param2, 7);
    const uint8_t* key = open.data() + 16 + 22 * 6;
    EXPECT_EQ(key[0], 0x03);  // an order on a column the client computes
    EXPECT_EQ(key[8], 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key + 10)), "KEY7");
    EXPECT_EQ(other.Area(0)->orderIds, (std::vector<uint32_t>{1, 2}));
}

// The answer names a data column as the order's key only when the key is that bare column:
// the client reads the key from the column it is told, and NAME holds "Cy", not "CY".
TEST_F(OrderCreateAnswers, OnlyABareColumnIsNamedAsTheKey)
{
    ASSERT_EQ(Answer(s, Frame(REQ_DROP_ORDER, 0, 0, 0, 0, 0))[8], 1);  // NAME's order: the column is free
    const struct {
        const char* key;
        uint16_t flags;   // 0x80: a key column record follows
        uint16_t column;  // the data column, or the key column's id
    } cases[] = {
        {"UPPER(NAME)", 0x81, 7},
        {"SUBSTR(NAME, 1, 10)", 0x81, 8},
        {"NAME + ''", 0x81, 9},
        {" ( name ) ", 0x01, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes a = Answer(s, CreateFrame(0, 0, std::string("K") + char('0' + c.column), "", c.key, kChar, 10));
        EXPECT_EQ(a[8], c.flags);
        EXPECT_EQ(a[12], c.column);
        if (c.flags & 0x80) {
            EXPECT_EQ(a[20], 0x02);  // the client computes the key column
        }
    }
}

// After an order is created or dropped the client keeps its cursor and names it in the
// next skip: the skip moves from that record of the last batch.
TEST_F(OrderCreateAnswers, TheNextSkipMovesFromTheRecordTheClientStandsOn)
{
    for (const Bytes& change : {CreateFrame(0, 0, "BYAGE", "", "AGE", kInt, 4), Frame(REQ_DROP_ORDER, 0, 0, 1, 0, 0),
                                CreateFrame(0, 0, "LOW", "", "LOWER(NAME)", kChar, 10)}) {
        Bytes four;
        Append32(four, 4);
        ASSERT_EQ(ReadMove(Answer(s, Frame(REQ_GO_TO, 0, 0, 0, 0, 3, four))).records, (std::vector<int32_t>{4, 5, 6}));
        ASSERT_EQ(Head(Answer(s, change)).responseFlags & ResponseFlags::ErrorText, 0);
        EXPECT_EQ(ReadMove(Answer(s, SkipFrame(0, 1, 1, 1))).records, (std::vector<int32_t>{6}));
    }
}

TEST_F(OrderCreateAnswers, DropFollowsTheClientsListAndTakesTheKeyColumnAlong)
{
    ASSERT_EQ(Answer(s, CreateFrame(0, 0, "LOW", "", "LOWER(NAME)", kChar, 10))[8], 0x81);
    ASSERT_EQ(Answer(s, CreateFrame(0, 0x0002, "BYAGE", "", "AGE", kInt, 4))[8], 0x01);
    ASSERT_EQ(SetOrder(0, 2)[8], 1);
    TableSession other{catalogue};
    ASSERT_EQ(Head(Open(other, 0x0400)).responseFlags & 0x0401, 0x0001);
    // Place 1 is LOW: the answer's map has the six data columns only.
    Bytes done(28, 0);
    done[1] = 28;
    done[2] = REQ_DROP_ORDER;
    done[8] = 1;
    EXPECT_EQ(Answer(s, Frame(REQ_DROP_ORDER, 0, 0, 1, 0, 0)), done);
    EXPECT_EQ(s.Area(0)->orderIds, (std::vector<uint32_t>{1, 3}));
    // An area that still knows the dropped key column may send it: its value goes nowhere.
    EXPECT_EQ(Head(Answer(other, KeyChange(1, 7, "x"))).responseFlags, ResponseFlags::Done);
    EXPECT_EQ(Head(Answer(other, KeyChange(1, 9, "x"))).responseFlags, ResponseFlags::ErrorText);
    // BYAGE is now at place 1 and still controls.
    EXPECT_EQ(FromTop().front(), 7);
    ASSERT_EQ(Answer(s, Frame(REQ_DROP_ORDER, 0, 0, 1, 0, 0))[8], 1);
    EXPECT_EQ(FromTop().front(), 1);  // the controlling order went: natural order
    EXPECT_EQ(Head(SetOrder(0, 1)).responseFlags, ResponseFlags::ErrorText);
    // The name is free again; the new key column has an id of its own.
    EXPECT_EQ(Answer(s, CreateFrame(0, 0, "LOW", "", "LOWER(NAME)", kChar, 10))[12], 8);
}

// A dropped order's key column goes, and the next key column takes its place in the
// records: a program that makes and drops an order on an expression again and again never
// runs out of key columns, and the records hold one key value each.
TEST_F(OrderCreateAnswers, ADroppedKeyColumnIsFreedWithItsValues)
{
    const Table& t = catalogue.Find("DATA", "people")->data;
    for (int run = 1; run <= 1100; ++run) {
        SCOPED_TRACE(run);
        const Bytes made = Answer(s, CreateFrame(0, 0, "CITY", "", "LOWER(NAME)", kChar, 10));
        ASSERT_EQ(made[8], 0x81);
        ASSERT_EQ(t.keyColumns.size(), 1u);
        FillReversed(GetU16(made.data() + 12));
        ASSERT_EQ(Answer(s, KeyColumnDone(0))[8], 1);
        ASSERT_EQ(Answer(s, Frame(REQ_DROP_ORDER, 0, 0, 1, 0, 0))[8], 1);
        ASSERT_TRUE(t.keyColumns.empty());
        ASSERT_TRUE(t.droppedKeyColumns.empty());
        for (const Record& r : t.records)
            ASSERT_EQ(r.keyValues.size(), 1u);
    }
}

// An order whose key fill the creating area never reported done goes when that area closes
// or its connection ends, and its name is free again; a finished one stays.
TEST_F(OrderCreateAnswers, AnOrderWhoseFillIsNotDoneGoesWithTheAreaThatCreatedIt)
{
    const Table& t = catalogue.Find("DATA", "people")->data;
    {
        TableSession creator{catalogue};
        ASSERT_EQ(Head(Open(creator, 0x0400)).responseFlags & 0x0401, 0x0001);
        ASSERT_EQ(Answer(creator, CreateFrame(0, 0, "HALF", "", "LOWER(NAME)", kChar, 10))[8], 0x81);
    }  // the connection ends mid-fill
    EXPECT_EQ(FindOrder(t, "HALF", ""), kNoColumn);
    EXPECT_TRUE(t.keyColumns.empty());

    for (const bool done : {false, true}) {
        SCOPED_TRACE(done);
        const Bytes made = Answer(s, CreateFrame(0, 0, "HALF", "", "LOWER(NAME)", kChar, 10));
        ASSERT_EQ(made[8], 0x81);
        FillReversed(GetU16(made.data() + 12));
        if (done) {
            ASSERT_EQ(Answer(s, KeyColumnDone(0))[8], 1);
        }
        ASSERT_EQ(Answer(s, Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, 0))[8], 1);
        EXPECT_EQ(FindOrder(t, "HALF", "") != kNoColumn, done);
        EXPECT_EQ(t.keyColumns.size(), done ? 1u : 0u);
        ASSERT_EQ(Head(Open(s, 0x0400)).responseFlags & 0x0401, 0x0001);
    }
}

// The fill reads a record and then writes its key. When another client changes the record
// in between and sends the key of its new values, the fill's write goes: it carries the key
// of the record as the fill read it. Its write of an untouched record lands, and no write of
// the fill changes a deleted mark. Once the fill is done the area's key writes land again.
TEST_F(OrderCreateAnswers, AFillsWriteAfterAnotherClientChangedTheRecordGoes)
{
    ASSERT_EQ(Answer(s, CreateFrame(0, 0, "LOW", "", "LOWER(NAME)", kChar, 10))[12], 7);
    TableSession other{catalogue};
    ASSERT_EQ(Head(Open(other, 0x0400)).responseFlags & 0x0401, 0x0001);  // knows LOW
    const Table& t = catalogue.Find("DATA", "people")->data;
    const size_t slot = t.keyColumns.at(0).slot;
    const struct {
        const char* what;
        int32_t record;
        Bytes change;        // the other client's, between the fill's read and its write
        std::string fill;    // the key the fill computed from the record it read
        uint16_t readFlags;  // the deleted mark the fill read
        std::string name, key;
        bool deleted;
    } cases[] = {
        {"renamed", 2, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(2, {{7, "bea"}}, "Bea")), "bo", 0, "Bea",
         "bea", false},
        {"untouched", 4, {}, "di", 0, "Di", "di", false},
        {"deleted", 5, MarkChange(5, 7, true), "ed", 0, "Ed", "ed", true},
        {"recalled", 3, MarkChange(3, 7, false), "cy", BlockFlags::Deleted, "Cy", "cy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.change.empty()) {
            ASSERT_EQ(Head(Answer(other, c.change)).responseFlags, ResponseFlags::Done);
        }
        const Bytes fill =
            Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(c.record, {{7, c.fill}}, "", c.readFlags));
        EXPECT_EQ(Head(Answer(s, fill)).responseFlags, ResponseFlags::Done);
        const Record& r = t.records.at(size_t(c.record - 1));
        EXPECT_EQ(r.values[0].text, c.name);
        EXPECT_EQ(r.keyValues.at(slot).text, c.key);
        EXPECT_EQ(r.deleted, c.deleted);
    }
    ASSERT_EQ(Answer(s, KeyColumnDone(0))[8], 1);
    EXPECT_EQ(Head(Answer(s, KeyChange(2, 7, "b"))).responseFlags, ResponseFlags::Done);
    EXPECT_EQ(t.records[1].keyValues.at(slot).text, "b");
}

// An area dropped the order it was filling (as the client takes back an order whose key
// column it cannot hold) and forgot its key column, whose id goes to another area's new
// order. The end of the first area's next fill leaves the other area's fill under way: a
// change of a record still makes that fill's stale write of it go.
TEST_F(OrderCreateAnswers, TheEndOfAFillLeavesAnotherAreasFillOfAReusedIdUnderWay)
{
    ASSERT_EQ(Answer(s, CreateFrame(0, 0, "HALF", "", "LOWER(NAME)", kChar, 10))[12], 7);
    ASSERT_EQ(Answer(s, Frame(REQ_DROP_ORDER, 0, 0, 1, 0, 0))[8], 1);
    Table& t = catalogue.Find("DATA", "people")->data;
    t.lastKeyColumnId = 6;  // as after the ids wrapped around
    TableSession other{catalogue};
    ASSERT_EQ(Head(Open(other, 0x0400)).responseFlags & 0x0401, 0x0001);
    ASSERT_EQ(Answer(other, CreateFrame(0, 0, "LOW", "", "LOWER(NAME)", kChar, 10))[12], 7);
    ASSERT_EQ(Answer(s, CreateFrame(0, 0, "UP", "", "UPPER(NAME)", kChar, 10))[12], 8);
    ASSERT_EQ(Answer(s, KeyColumnDone(0))[8], 1);

    ASSERT_EQ(Head(Answer(s, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(2, {{7, "bea"}, {8, "BEA"}}, "Bea"))))
                  .responseFlags,
              ResponseFlags::Done);
    EXPECT_EQ(Head(Answer(other, KeyChange(2, {{7, "bo"}, {8, "BO"}}))).responseFlags, ResponseFlags::Done);
    EXPECT_EQ(t.records[1].keyValues.at(t.keyColumns.at(KeyColumnPlace(t, 7)).slot).text, "bea");
}

// WIDE's record 4 fits no answer: a change riding on a go-to there is taken back. Only a
// change that stood makes the fill's write of its record go.
TEST(KeyFillOfAWideTable, OnlyAChangeThatStoodMakesTheFillsWriteGo)
{
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(Wide());
        return t;
    }()};
    TableSession filler{catalogue}, other{catalogue};
    ASSERT_EQ(Head(Answer(filler, OpenFrame(0, 0x0400, 5, "DATA", "WIDE"))).responseFlags & 0x0401, 0x0001);
    ASSERT_EQ(Answer(filler, CreateFrame(0, 0, "T3", "", "LEFT(TEXT, 3)", kChar, 3))[12], 3);
    ASSERT_EQ(Head(Answer(other, OpenFrame(0, 0x0400, 5, "DATA", "WIDE"))).responseFlags & 0x0401, 0x0001);
    // The change part of record r: key column 3 set to `key`, TEXT to `text` when one is given.
    const auto part = [](int32_t r, const std::string& text, const std::string& key) {
        Bytes values;
        for (const std::string* v : {&text, &key}) {
            if (v->empty())
                continue;
            values.push_back(uint8_t(v->size()));
            values.insert(values.end(), v->begin(), v->end());
            if (values.size() % 2)
                values.push_back(0);
        }
        Bytes c;
        Append16(c, 1);
        Append16(c, 3);
        Append32(c, uint32_t(r));
        Append16(c, 3);
        Append16(c, uint16_t(12 + values.size()));
        Append16(c, 0);
        Append16(c, text.empty() ? 0x1F : 0x1D);  // TEXT unchanged or short, MORE unchanged, the key short
        c.insert(c.end(), values.begin(), values.end());
        return c;
    };
    Bytes goTo4;
    Append32(goTo4, 4);
    const Bytes taken = part(1, "x", "x");
    goTo4.insert(goTo4.end(), taken.begin(), taken.end());
    ASSERT_EQ(Head(Answer(other, Frame(REQ_GO_TO, 0, 0, 1, 4, 1, goTo4))).responseFlags, ResponseFlags::ErrorText);
    ASSERT_EQ(Head(Answer(other, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, part(2, "y", "y")))).responseFlags,
              ResponseFlags::Done);

    for (int32_t r : {1, 2})
        ASSERT_EQ(Head(Answer(filler,
                              Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, part(r, "", std::string(3, char('a' + r - 1))))))
                      .responseFlags,
                  ResponseFlags::Done);
    const Table& t = catalogue.Find("DATA", "WIDE")->data;
    const size_t slot = t.keyColumns.at(0).slot;
    EXPECT_EQ(t.records[0].keyValues.at(slot).text, "aaa");
    EXPECT_EQ(t.records[1].keyValues.at(slot).text, "y");
}

// The limit counts the key columns in use: once one of them is dropped, a creation works again.
TEST_F(OrderCreateAnswers, TheKeyColumnLimitCountsTheColumnsInUse)
{
    auto create = [&](int n) {
        return Answer(s, CreateFrame(0, 0, "K" + std::to_string(n), "", "LOWER(NAME)", kChar, 10));
    };
    for (int n = 1; n <= 1024; ++n)
        ASSERT_EQ(create(n)[8], 0x81) << n;
    const Bytes refused = create(1025);
    EXPECT_EQ(Head(refused).responseFlags, ResponseFlags::ErrorText);
    EXPECT_NE(std::string(refused.begin(), refused.end()).find("Too many key columns on the table (1024 at most)"),
              std::string::npos);
    ASSERT_EQ(Answer(s, Frame(REQ_DROP_ORDER, 0, 0, 500, 0, 0))[8], 1);
    EXPECT_EQ(create(1025)[8], 0x81);
    EXPECT_EQ(catalogue.Find("DATA", "people")->data.keyColumns.size(), 1024u);
}

// The key columns after a dropped one keep their values: their orders still find their keys.
TEST_F(OrderCreateAnswers, OrdersOverLaterKeyColumnsKeepTheirKeysAfterADrop)
{
    ASSERT_EQ(Answer(s, CreateFrame(0, 0, "LOW", "", "LOWER(NAME)", kChar, 10))[12], 7);
    ASSERT_EQ(Answer(s, CreateFrame(0, 0, "REV", "", "REVERSE(NAME)", kChar, 10))[12], 8);
    for (int32_t r = 1; r <= 7; ++r) {
        const std::string name(1, char('a' + 7 - r));
        ASSERT_EQ(Head(Answer(s, KeyChange(r, {{7, name}, {8, name}}))).responseFlags, ResponseFlags::Done);
    }
    ASSERT_EQ(Answer(s, KeyColumnDone(0))[8], 1);
    ASSERT_EQ(Answer(s, Frame(REQ_DROP_ORDER, 0, 0, 1, 0, 0))[8], 1);  // LOW
    ASSERT_EQ(SetOrder(0, 1)[8], 1);                                   // REV
    EXPECT_EQ(FromTop(), (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1}));
    ASSERT_EQ(Head(Answer(s, KeyChange(7, 8, "z"))).responseFlags, ResponseFlags::Done);
    EXPECT_EQ(FromTop(), (std::vector<int32_t>{6, 5, 4, 3, 2, 1, 7}));
}

// Another area that opened before an order got its key column must send that column with
// every change: a change without it is refused, marked, and lands once the area has learned
// the table's orders by opening the table again in its own place.
TEST_F(OrderCreateAnswers, AChangeThatLeavesOutAKeyColumnIsRefusedUntilTheAreaLearnsIt)
{
    TableSession other{catalogue};
    ASSERT_EQ(Head(Open(other, 0x0400)).responseFlags & 0x0401, 0x0001);
    ASSERT_EQ(Answer(s, CreateFrame(0, 0, "LOW", "", "LOWER(NAME)", kChar, 10))[12], 7);
    const Table& t = catalogue.Find("DATA", "people")->data;

    const Bytes refused = Answer(other, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(2, {}, "Bea")));
    EXPECT_EQ(Head(refused).responseFlags, ResponseFlags::ErrorText | ResponseFlags::KeyColumnsUnknown);
    EXPECT_NE(std::string(refused.begin(), refused.end()).find("leaves out key column 7"), std::string::npos);
    EXPECT_EQ(t.records[1].values[0].text, "Bo");

    const Bytes again = Answer(other, OpenFrame(0, 0x0400, 5, "DATA", "people"));
    EXPECT_EQ(Head(again).responseFlags & 0x0401, 0x0001);
    EXPECT_EQ(Head(again).param2, 7);  // six data columns and LOW's key column
    EXPECT_EQ(other.Area(0)->orderIds, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(catalogue.OpenCount("DATA", "PEOPLE"), 2u);
    EXPECT_EQ(
        Head(Answer(other, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(2, {{7, "bea"}}, "Bea")))).responseFlags &
            ResponseFlags::Done,
        ResponseFlags::Done);
    EXPECT_EQ(t.records[1].values[0].text, "Bea");
    EXPECT_EQ(t.records[1].keyValues.at(t.keyColumns.at(0).slot).text, "bea");
}

// The id of a dropped key column is not given again while an area that knew it is open.
TEST_F(OrderCreateAnswers, ADroppedKeyColumnsIdWaitsForTheAreasThatKnewIt)
{
    ASSERT_EQ(Answer(s, CreateFrame(0, 0, "LOW", "", "LOWER(NAME)", kChar, 10))[12], 7);
    Table& t = catalogue.Find("DATA", "people")->data;
    {
        TableSession other{catalogue};
        ASSERT_EQ(Head(Open(other, 0x0400)).responseFlags & 0x0401, 0x0001);
        ASSERT_EQ(Answer(s, Frame(REQ_DROP_ORDER, 0, 0, 1, 0, 0))[8], 1);
        t.lastKeyColumnId = 6;  // as after the ids wrapped around
        const Bytes made = Answer(s, CreateFrame(0, 0, "UP", "", "UPPER(NAME)", kChar, 10));
        ASSERT_EQ(made[8], 0x81);
        EXPECT_EQ(GetU16(made.data() + 12), 8);
        // The other area's value for the old column goes nowhere; it learns UP and sends both.
        ASSERT_EQ(Head(Answer(other, OpenFrame(0, 0x0400, 5, "DATA", "people"))).responseFlags & 1, 1);
        EXPECT_EQ(Head(Answer(other, KeyChange(1, {{7, "old"}, {8, "NEW"}}))).responseFlags & 1, 1);
        EXPECT_EQ(t.records[0].keyValues.at(t.keyColumns.at(0).slot).text, "NEW");
        ASSERT_EQ(Answer(s, Frame(REQ_DROP_ORDER, 0, 0, 1, 0, 0))[8], 1);
    }
    t.lastKeyColumnId = 6;
    EXPECT_EQ(GetU16(Answer(s, CreateFrame(0, 0, "UP", "", "UPPER(NAME)", kChar, 10)).data() + 12), 7);
    EXPECT_TRUE(t.droppedKeyColumns.empty());
}

// An area whose controlling order another area dropped is refused every move, seek and key
// position in it, with the order's name; a change riding on a move is not stored, and the
// answer says so (the client sends it alone, then the move); a go-to reads its record.
TEST_F(OrderCreateAnswers, AMoveInAnOrderAnotherAreaDroppedIsRefusedByName)
{
    ASSERT_EQ(Answer(s, CreateFrame(0, 0x0002, "BYAGE", "", "AGE", kInt, 4))[8], 0x01);
    TableSession other{catalogue};
    ASSERT_EQ(Head(Open(other, 0x0400)).responseFlags & 0x0401, 0x0001);
    ASSERT_EQ(Answer(other, Frame(REQ_SET_ORDER, 0, 0, 1, 0, 0))[8], 1);
    ASSERT_EQ(Answer(s, Frame(REQ_DROP_ORDER, 0, 0, 1, 0, 0))[8], 1);
    const Table& t = catalogue.Find("DATA", "people")->data;

    const auto refusedByName = [](const Bytes& a, uint16_t flags = ResponseFlags::ErrorText) {
        return Head(a).responseFlags == flags &&
               std::string(a.begin(), a.end()).find("Order BYAGE no longer exists") != std::string::npos;
    };
    Bytes skipWithChange;
    Append32(skipWithChange, 1);
    Append16(skipWithChange, 0);
    const Bytes part = ChangePart(3, {}, "Cyd");
    skipWithChange.insert(skipWithChange.end(), part.begin(), part.end());
    Bytes four;
    Append32(four, 4);
    EXPECT_TRUE(refusedByName(Answer(other, Frame(REQ_GO_TOP, 0, 0, 0, 0, 5))));
    EXPECT_TRUE(refusedByName(Answer(other, Frame(REQ_KEY_GO_TO, 0, 0, 0, 0, 5, four))));
    EXPECT_TRUE(refusedByName(Answer(other, Frame(REQ_KEY_NO, 0, 0, 0xFFFF, 0, 0, Bytes(2, 0)))));
    EXPECT_TRUE(refusedByName(Answer(other, Frame(REQ_SKIP, 0, 0, 1, 6, 5, skipWithChange)),
                              ResponseFlags::ErrorText | ResponseFlags::ChangeNotStored));
    EXPECT_EQ(t.records[2].values[0].text, "Cy");
    EXPECT_EQ(Head(Answer(other, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, part))).responseFlags, ResponseFlags::Done);
    EXPECT_EQ(t.records[2].values[0].text, "Cyd");
    EXPECT_EQ(ReadMove(Answer(other, Frame(REQ_GO_TO, 0, 0, 0, 0, 5, four))).records, (std::vector<int32_t>{4}));
    ASSERT_EQ(Answer(other, Frame(REQ_SET_ORDER, 0, 0x0001, 0, 0, 0))[8], 1);
    EXPECT_EQ(ReadMove(Answer(other, Frame(REQ_GO_TOP, 0, 0, 0, 0, 2))).records, (std::vector<int32_t>{1, 2}));
}

TEST_F(OrderCreateAnswers, TheFillWalksEveryRecordWhateverTheFilter)
{
    Bytes text;
    AppendText(text, "AGE > 37");
    ASSERT_EQ(Answer(s, Frame(REQ_SET_FILTER, 0, 2, 0, 1950, 0, text))[8], 0x41);
    EXPECT_EQ(FromTop(), (std::vector<int32_t>{5, 6, 7}));
    ASSERT_EQ(Answer(s, CreateFrame(0, 0, "LOW", "", "LOWER(NAME)", kChar, 10))[8], 0x81);
    EXPECT_EQ(FromTop(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    FillReversed(7);
    ASSERT_EQ(Answer(s, KeyColumnDone(0))[8], 1);
    ASSERT_EQ(SetOrder(0, 1)[8], 1);
    EXPECT_EQ(FromTop(), (std::vector<int32_t>{7, 6, 5}));
}

TEST_F(OrderCreateAnswers, BadRequestsChangeNothing)
{
    Bytes noKeyEnd = CreateFrame(0, 0, "X", "", "AGE", kInt, 4);
    noKeyEnd.pop_back();
    noKeyEnd[1] = uint8_t(noKeyEnd.size());
    Bytes shifted = CreateFrame(0, 0, "X", "", "AGE", kInt, 4);
    shifted[10] = 57;
    TableSession readOnly{catalogue};
    ASSERT_EQ(Head(Answer(readOnly, OpenFrame(0, 0x0400 | 0x0200, 5, "DATA", "people"))).responseFlags & 1, 1);
    const struct {
        const char* what;
        TableSession* in;
        Bytes frame;
    } cases[] = {
        {"too short", &s, Frame(REQ_CREATE_ORDER, 0, 0, 54, kInt, 0, Bytes(40, 0))},
        {"names past the frame", &s, Frame(REQ_CREATE_ORDER, 0, 0, 54, kInt, 0, Bytes(53, 'A'))},
        {"key text not ended", &s, noKeyEnd},
        {"key offset off the names", &s, shifted},
        {"unknown key type", &s, CreateFrame(0, 0, "X", "", "AGE", 16, 4)},
        {"empty key text", &s, CreateFrame(0, 0, "X", "", "", kInt, 4)},
        {"existing name", &s, CreateFrame(0, 0, "name", "", "AGE", kInt, 4)},
        {"name too long", &s, CreateFrame(0, 0, "ABCDEFGHIJKLM", "", "AGE", kInt, 4)},
        {"key column of length 0", &s, CreateFrame(0, 0, "X", "", "TRIM(NAME)", kChar, 0)},
        {"area not open", &s, CreateFrame(3, 0, "X", "", "AGE", kInt, 4)},
        {"read-only area", &readOnly, CreateFrame(0, 0, "X", "", "AGE", kInt, 4)},
        {"drop beyond the list", &s, Frame(REQ_DROP_ORDER, 0, 0, 1, 0, 0)},
        {"drop in a read-only area", &readOnly, Frame(REQ_DROP_ORDER, 0, 0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Head(Answer(*c.in, c.frame)).responseFlags, ResponseFlags::ErrorText);
        EXPECT_EQ(OrderCount(), 1u);
        EXPECT_EQ(catalogue.Find("DATA", "people")->data.orders.size(), 1u);
    }
}

TEST(OrderKeysAfterPack, PackRebuildsTheKeysOfEveryOrder)
{
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(People());
        return t;
    }()};
    TableSession s{catalogue};
    ASSERT_EQ(Head(Answer(s, OpenFrame(0, 0, 5, "DATA", "people"))).responseFlags & 1, 1);  // exclusive
    ASSERT_EQ(Answer(s, CreateFrame(0, 0x0002, "BYAGE", "", "AGE", kInt, 4))[8], 1);
    ASSERT_EQ(Answer(s, Frame(REQ_SET_ORDER, 0, 0, 1, 0, 0))[8], 1);
    ASSERT_EQ(Head(Answer(s, Frame(REQ_PACK, 0, 0, 0, 0, 0))).responseFlags, ResponseFlags::Done);
    // Record 3 went: the six left are numbered 1 to 6.
    EXPECT_EQ(ReadMove(Answer(s, Frame(REQ_GO_TOP, 0, 0, 0, 0, 10))).records, (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));
}

}  // namespace
}  // namespace kelsrv
