// Pack and zap as the server answers them: the keys of the table's orders follow the
// records that remain.
#include "server/store/order_keys.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelsrv {
namespace {

using namespace kel;
using namespace test;

class TableOperations : public ::testing::Test {
protected:
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(People());
        return t;
    }()};
    TableSession session{catalogue};

    Table& Data() { return catalogue.Find("DATA", "PEOPLE")->data; }
    // The records of the NAME order, in key order, by their names.
    std::vector<std::string> NamesInKeyOrder(bool liveOnly)
    {
        std::vector<std::string> names;
        for (const KeyEntry& e : Data().orders[0].keys->Entries(liveOnly)) {
            EXPECT_GE(e.record, 1);
            EXPECT_LE(size_t(e.record), Data().records.size());
            if (e.record >= 1 && size_t(e.record) <= Data().records.size())
                names.push_back(Data().records[size_t(e.record) - 1].values[0].text);
        }
        return names;
    }
};

TEST_F(TableOperations, PackAndZapLeaveTheOrderKeysOnTheRemainingRecords)
{
    ASSERT_EQ(Head(Answer(session, OpenFrame(0, 0, 5, "DATA", "PEOPLE"))).responseFlags & 0x0401, 0x0001);
    Data().records[5].deleted = true;  // Flo, beside Cy
    PutRecordKeys(Data(), 6);
    ASSERT_EQ(Head(Answer(session, Frame(REQ_PACK, 0, 0, 0, 0, 0))).responseFlags, 0x0001);
    const std::vector<std::string> left{"Ada", "Bo", "Di", "Ed", "Gus"};
    EXPECT_EQ(NamesInKeyOrder(false), left);
    EXPECT_EQ(NamesInKeyOrder(true), left);

    ASSERT_EQ(Head(Answer(session, Frame(REQ_ZAP, 0, 0, 0, 0, 0))).responseFlags, 0x0001);
    EXPECT_TRUE(Data().orders[0].keys->Entries(false).empty());
}

}  // namespace
}  // namespace kelsrv
