// The controlling order as the server answers for it.
#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

namespace kelsrv {
namespace {

using namespace kel;
using namespace test;

// PEOPLE with its names reversed (record 1 "Gus" ... record 7 "Ada") and a second order on
// AGE, which follows the record numbers.
Table ReversedPeople()
{
    Table t = People();
    const size_t n = t.records.size();
    for (size_t i = 0; i < n / 2; ++i)
        std::swap(t.records[i].values[0], t.records[n - 1 - i].values[0]);
    t.orders.push_back({2, "AGE", "AGE", 1, nullptr});
    return t;
}

class OrderAnswers : public ::testing::Test {
protected:
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(ReversedPeople());
        return t;
    }()};
    TableSession s{catalogue};

    void SetUp() override
    {
        ASSERT_EQ(Head(Answer(s, OpenFrame(0, 0x0400, 5, "DATA", "people"))).responseFlags & 0x0401, 0x0001);
    }
    Bytes SetOrder(uint16_t flags, uint16_t place, uint16_t area = 0)
    {
        return Answer(s, Frame(REQ_SET_ORDER, area, flags, place, 0, 0));
    }
    int32_t Top() { return ReadMove(Answer(s, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1))).records.at(0); }
    int32_t Bottom() { return ReadMove(Answer(s, Frame(REQ_GO_BOTTOM, 0, 0, 0, 0, 1))).records.at(0); }
    Bytes Scope(uint16_t action, const Bytes& value = {})
    {
        return Answer(s, Frame(REQ_SCOPE_ITEMS, 0, 0, action, 0, 0, value));
    }
    int32_t KeyCount(uint16_t place)
    {
        const Bytes a = Answer(s, Frame(REQ_KEY_COUNT, 0, 0, place, 0, 0, Bytes(2, 0)));
        return int32_t(a.at(16) | (a.at(17) << 8) | (a.at(18) << 16) | (uint32_t(a.at(19)) << 24));
    }
    Bytes KeyValue(uint16_t place, uint16_t cursor)
    {
        Bytes payload;
        Append16(payload, cursor);
        return Answer(s, Frame(REQ_ORDER_KEY_VALUE, 0, 0, place, 0, 0, payload));
    }
};

// WireValues of a text and an i32.
Bytes Text(const std::string& text)
{
    Bytes b;
    Append16(b, 1);
    Append16(b, uint16_t(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    if (text.size() % 2)
        b.push_back(0);
    return b;
}

Bytes Int32(int32_t n)
{
    Bytes b;
    Append16(b, 2);
    Append16(b, 4);
    Append32(b, uint32_t(n));
    return b;
}

const Bytes kScopeDone{0, 16, 251, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

TEST_F(OrderAnswers, FocusPicksTheOrderAtItsPlaceInTheClientsList)
{
    const Bytes done{0, 16, 19, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Top(), 1);  // natural order, as the client starts, until it sets the focus
    EXPECT_EQ(SetOrder(0, 0), done);
    EXPECT_EQ(Top(), 7);
    EXPECT_EQ(SetOrder(0, 1), done);
    EXPECT_EQ(Top(), 1);
    EXPECT_EQ(SetOrder(0x0004, 0), done);  // the descending mark changes nothing here
    EXPECT_EQ(Top(), 7);
    // Focus 0: natural order, whatever the index word holds.
    EXPECT_EQ(SetOrder(0x0001, 9), done);
    EXPECT_EQ(Top(), 1);
    EXPECT_EQ(SetOrder(0x0001 | 0x0002, 0), done);
}

TEST_F(OrderAnswers, BadFocusIsAnsweredWithAnErrorAndChangesNothing)
{
    ASSERT_EQ(SetOrder(0, 0)[8], 1);
    for (const Bytes& a : {SetOrder(0, 2), SetOrder(0, 0xFFFF), SetOrder(0, 0, 7)})
        EXPECT_EQ(Head(a).responseFlags, ResponseFlags::ErrorText);
    EXPECT_EQ(Top(), 7);
}

// NAME: Ada 7, Bo 6, Cy 5, Di 4, Ed 3, Flo 2, Gus 1. AGE: record 1 34 ... record 7 40.
TEST_F(OrderAnswers, ScopesKeepEachOrderToItsKeys)
{
    SetOrder(0, 0);
    EXPECT_EQ(Scope(0, Text("B")), kScopeDone);
    EXPECT_EQ(Scope(1, Text("Di")), kScopeDone);
    EXPECT_EQ(Top(), 6);
    EXPECT_EQ(Bottom(), 4);
    EXPECT_EQ(KeyCount(0), 3);
    const Bytes seek = Answer(s, Frame(REQ_SEEK, 0, 0x0001, 0, 0, 1, Text("E")));
    EXPECT_EQ(ReadMove(seek).records, (std::vector<int32_t>{}));  // soft, past the scope: end of data

    // A scope belongs to the order that controlled when it was set.
    SetOrder(0, 1);
    EXPECT_EQ(Top(), 1);
    EXPECT_EQ(Scope(0, Int32(36)), kScopeDone);
    EXPECT_EQ(Top(), 3);
    SetOrder(0, 0);
    EXPECT_EQ(Top(), 6);
    EXPECT_EQ(KeyCount(1), 5);  // the order the request names, with its own scope

    EXPECT_EQ(Scope(2), kScopeDone);  // the top of NAME
    EXPECT_EQ(Top(), 7);
    EXPECT_EQ(Bottom(), 4);
    EXPECT_EQ(Scope(4), kScopeDone);
    EXPECT_EQ(Bottom(), 1);
    EXPECT_EQ(Scope(5), kScopeDone);  // every order's
    EXPECT_EQ(KeyCount(1), 7);
}

TEST_F(OrderAnswers, ClosingTheControllingOrderDropsItsScopes)
{
    SetOrder(0, 0);
    Scope(0, Text("C"));
    EXPECT_EQ(Top(), 5);
    SetOrder(0x0001 | 0x0002, 0);
    SetOrder(0, 0);
    EXPECT_EQ(Top(), 7);
}

TEST_F(OrderAnswers, ScopesTheServerCannotHonourAreRefused)
{
    SetOrder(0, 0);
    Bytes pastTheFrame = Text("AB");
    pastTheFrame[2] = 9;
    for (const Bytes& a : {Scope(0, Int32(3)), Scope(1, pastTheFrame), Scope(6)})
        EXPECT_EQ(Head(a).responseFlags, ResponseFlags::ErrorText);
    SetOrder(0x0001, 0);
    EXPECT_EQ(Head(Scope(0, Text("B"))).responseFlags, ResponseFlags::ErrorText);
    EXPECT_EQ(Scope(5), kScopeDone);
    EXPECT_EQ(Top(), 1);
}

TEST_F(OrderAnswers, KeyValueOfTheRecordTheCursorNames)
{
    SetOrder(0, 0);
    ASSERT_EQ(ReadMove(Answer(s, Frame(REQ_GO_TOP, 0, 0, 0, 0, 3))).records, (std::vector<int32_t>{7, 6, 5}));
    // Cursor 2: record 5, whose NAME key is "Cy" in its ten places.
    const Bytes text{0, 26, 84, 0,   0,   0,   0,   0,   1,   0,   1,   0,   10,
                     0, 0,  0,  'C', 'y', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(KeyValue(0, 2), text);
    // AGE of record 5 as an i32.
    const Bytes number{0, 20, 84, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 38, 0, 0, 0};
    EXPECT_EQ(KeyValue(1, 2), number);
    // A cursor past the batch: the area's position, record 7.
    EXPECT_EQ(KeyValue(1, 9).at(16), 40);

    // At the end of data: no value, with the key's type.
    Answer(s, Frame(REQ_GO_BOTTOM, 0, 0, 0, 0, 1));
    Answer(s, Frame(REQ_SKIP, 0, 0, 0, 0, 1, [] {
               Bytes p;
               Append32(p, 1);
               Append16(p, 0);
               return p;
           }()));
    const Bytes none{0, 16, 84, 0, 0, 0, 0, 0, 0x01, 0x01, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(KeyValue(0, 0), none);

    EXPECT_EQ(Head(KeyValue(2, 0)).responseFlags, ResponseFlags::ErrorText);  // no order there
    EXPECT_EQ(Head(Answer(s, Frame(REQ_ORDER_KEY_VALUE, 0, 0, 0, 0, 0))).responseFlags, ResponseFlags::ErrorText);
}

}  // namespace
}  // namespace kelsrv
