// Order keys at their edges end to end, on both client drivers against the stand-in server
// on 127.0.0.1: unique orders (one record per key, the lowest record number) and the
// empty date as a key, a seek key and a scope bound.
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::Call;
using rt::Item;

// Eight names, five distinct as they stand and four in capitals:
// ANN 1 3, BOB 2 5 7 (5 as "Bob"), CY 4 8, DEE 6.
const char* const kNames[] = {"ann", "bob", "ann", "cy", "Bob", "dee", "bob", "cy"};

// Dates with two empty ones (records 2 and 4); the order BYDATE on D.
const char* const kDates[] = {"19991231", "        ", "20000115", "        ", "19850101"};

kelsrv::Table People(bool tags)
{
    kelsrv::Table t;
    t.owner = "STAFF";
    t.name = "PEOPLE";
    t.columns = {{"NAME", kel::ColumnType::Character, 8, 0, {}}, {"D", kel::ColumnType::Date, 8, 0, {}}};
    t.orders = {{1, "BYDATE", "D", 1, nullptr}};
    t.orders[0].bag = tags ? "PEOPLE" : "";
    for (int r = 1; r <= 8; ++r) {
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{kNames[r - 1]}, kelsrv::Value{r <= 5 ? kDates[r - 1] : "20100101"}};
        t.records.push_back(rec);
    }
    return t;
}

class OrderKeysE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<const char*> {
protected:
    bool Cdx() const { return std::string(GetParam()) == "KELCDX"; }

    void Open()
    {
        Start(0, {People(Cdx())});
        Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text("STAFF\\PEOPLE"), Item(),
                           Item::logical(true), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
    }
    // Creates an order (it then controls the area).
    void Create(const char* name, const char* key, bool unique)
    {
        Call("ORDCREATE", {Cdx() ? Item() : Item::text(name), Cdx() ? Item::text(name) : Item(), Item::text(key),
                           Item(), Item::logical(unique)});
    }
    void FocusDates()
    {
        Call("ORDLISTADD", {Item::text(Cdx() ? "PEOPLE" : "BYDATE")});
        Call("ORDSETFOCUS", {Item::text("BYDATE")});
        Call("DBGOTOP");
    }
    static Item EmptyDate() { return Call("STOD", {Item::text("")}); }
    static Item Date(const char* digits) { return Call("STOD", {Item::text(digits)}); }
    static std::vector<int> Backward()
    {
        std::vector<int> out;
        for (Call("DBGOBOTTOM"); !Call("BOF").asLogical() && out.size() < 20; Call("DBSKIP", {Item::integer(-1)}))
            out.push_back(Recno());
        return out;
    }
};

// A key the server evaluates itself (the bare column) and one whose key column the client
// fills: each lists the lowest record of every key, and counts, seeks and key numbers
// follow it.
TEST_P(OrderKeysE2E, AUniqueOrderShowsTheLowestRecordOfEachKey)
{
    struct Case {
        const char* key;
        std::vector<int> records;  // in key order
        const char* bob;           // seek keys
        const char* cy;
    } cases[] = {
        {"NAME", {5, 1, 2, 4, 6}, "bob", "cy"},      // Bob ann bob cy dee
        {"UPPER(NAME)", {1, 2, 4, 6}, "BOB", "CY"},  // ANN BOB CY DEE
    };
    Open();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string name = "U" + std::to_string(++n);
        Create(name.c_str(), c.key, true);
        EXPECT_TRUE(Call("ORDISUNIQUE").asLogical());
        EXPECT_EQ(Forward(), c.records);
        EXPECT_EQ(Backward(), std::vector<int>(c.records.rbegin(), c.records.rend()));
        EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), long(c.records.size()));
        EXPECT_TRUE(Seek(Item::text(c.bob)));
        EXPECT_EQ(Recno(), 2);
        EXPECT_TRUE(Seek(Item::text(c.cy), false, true));  // the last match is the one record
        EXPECT_EQ(Recno(), 4);
        EXPECT_EQ(Call("ORDKEYNO").asLong(), long(c.records.size()) - 1);
        EXPECT_TRUE(Call("ORDKEYGOTO", {Item::integer(2)}).asLogical());
        EXPECT_EQ(Recno(), c.records[1]);
    }
    ExpectNoErrors();
}

// As records change, a key passes to its next lowest record, and a lower record takes a
// key over.
TEST_P(OrderKeysE2E, AUniqueOrderFollowsChangedRecords)
{
    Open();
    Create("UNAMES", "UPPER(NAME)", true);
    ASSERT_EQ(Forward(), (std::vector<int>{1, 2, 4, 6}));
    Call("DBGOTO", {Item::integer(1)});
    Call("FIELDPUT", {Item::integer(1), Item::text("zed")});  // ANN passes to 3
    Call("DBGOTO", {Item::integer(8)});
    Call("FIELDPUT", {Item::integer(1), Item::text("abe")});  // a new key
    Call("DBGOTO", {Item::integer(3)});
    Call("FIELDPUT", {Item::integer(1), Item::text("dee")});  // 3 takes DEE from 6; ANN is gone
    Call("DBCOMMIT");
    EXPECT_EQ(Forward(), (std::vector<int>{8, 2, 4, 3, 1}));
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 5);
    Call("DBAPPEND");
    Call("FIELDPUT", {Item::integer(1), Item::text("ann")});  // a key again, on the new record
    Call("DBCOMMIT");
    EXPECT_EQ(Forward(), (std::vector<int>{8, 9, 2, 4, 3, 1}));
    EXPECT_TRUE(Seek(Item::text("DEE")));
    EXPECT_EQ(Recno(), 3);
    ExpectNoErrors();
}

// The empty date is four zero bytes at both ends and sorts first: a seek finds the empty
// dates, a soft seek lands on them, and a scope from the empty date holds them.
TEST_P(OrderKeysE2E, TheEmptyDateIsAKeyLikeAnyOther)
{
    Open();
    FocusDates();
    // Key order: empty 2, empty 4, 19850101 5, 19991231 1, 20000115 3, 20100101 6 7 8.
    EXPECT_EQ(Recno(), 2);
    EXPECT_TRUE(Call("EMPTY", {Call("ORDKEYVAL")}).asLogical());
    EXPECT_TRUE(Seek(EmptyDate()));
    EXPECT_EQ(Recno(), 2);
    EXPECT_TRUE(Seek(EmptyDate(), false, true));
    EXPECT_EQ(Recno(), 4);
    EXPECT_TRUE(Seek(EmptyDate(), true));
    EXPECT_EQ(Recno(), 2);
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 1);
    EXPECT_TRUE(Seek(Date("19991231")));
    EXPECT_EQ(Recno(), 1);

    Call("ORDSCOPE", {Item::integer(0), EmptyDate()});
    Call("ORDSCOPE", {Item::integer(1), Date("19991231")});
    EXPECT_EQ(Forward(), (std::vector<int>{2, 4, 5, 1}));
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 4);
    Call("ORDSCOPE", {Item::integer(0), Date("19850101")});
    Call("ORDSCOPE", {Item::integer(1), EmptyDate()});
    EXPECT_EQ(Forward(), std::vector<int>{});  // nothing lies between 1985 and the empty date
    Call("ORDSCOPE", {Item::integer(0), EmptyDate()});
    EXPECT_EQ(Forward(), (std::vector<int>{2, 4}));
    ExpectNoErrors();
}

INSTANTIATE_TEST_SUITE_P(Drivers, OrderKeysE2E, ::testing::Values("KELNTX", "KELCDX"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
