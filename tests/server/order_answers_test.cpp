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
};

TEST_F(OrderAnswers, FocusPicksTheOrderAtItsPlaceInTheClientsList)
{
    const Bytes done{0, 16, 19, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Top(), 7);  // the first order, NAME, until the client sets the focus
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

}  // namespace
}  // namespace kelsrv
