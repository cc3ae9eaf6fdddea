// Orders end to end: seek, skip, key positions, key values and scopes through an order on
// a character key and one on a number, on both client drivers against the stand-in server
// on 127.0.0.1.
#include "client/drivers/client_area.h"
#include "platform/runtime/db/rdd.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/expr/memvar.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::Call;
using rt::Item;

// Keys of BYNAME (UPPER(NAME), eight wide) in key order, with their record numbers:
// A 7, AB 4, ABC 2, ABCX 6, ABD 1, ABZ 8, AC 5, B1 3, C 9. BYQTY: QTY = the record number.
const char* const kNames[] = {"abd", "ABC", "b1", "AB", "ac", "ABCX", "a", "abz", "C"};
const std::vector<int> kByName = {7, 4, 2, 6, 1, 8, 5, 3, 9};

// KELNTX orders are bags of their own; KELCDX orders are tags of the table's bag.
kelsrv::Table Parts(bool tags)
{
    kelsrv::Table t;
    t.owner = "STOCK";
    t.name = "PARTS";
    t.columns = {{"NAME", kel::ColumnType::Character, 8, 0, {}}, {"QTY", kel::ColumnType::Int32, 6, 0, {}}};
    t.orders = {{1, "BYNAME", "UPPER(NAME)", 0, nullptr}, {2, "BYQTY", "QTY", 1, nullptr}};
    for (kelsrv::Order& o : t.orders)
        o.bag = tags ? "PARTS" : "";
    for (int r = 1; r <= 9; ++r) {
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{kNames[r - 1]}, kelsrv::Value{"", r}};
        t.records.push_back(rec);
    }
    return t;
}

struct Driver {
    const char* name;
    uint32_t seed;
};

class OrdersE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<Driver> {
protected:
    bool Cdx() const { return std::string(GetParam().name) == "KELCDX"; }

    // Opens PARTS with BYNAME controlling and BYQTY open beside it.
    void Open(bool shared = true)
    {
        Start(GetParam().seed, {Parts(Cdx())});
        Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam().name), Item::text("STOCK\\PARTS"), Item(),
                           Item::logical(shared), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
        if (Cdx()) {  // the table's bag opened with it, without a controlling order
            ASSERT_EQ(Call("ORDCOUNT").asLong(), 2);
            Call("ORDSETFOCUS", {Item::text("BYNAME")});
            Call("DBGOTOP");
        } else {
            Call("ORDLISTADD", {Item::text("BYNAME")});
            Call("ORDLISTADD", {Item::text("BYQTY")});
        }
        ASSERT_EQ(Call("INDEXORD").asLong(), 1);
    }
    static std::vector<int> Backward()
    {
        std::vector<int> out;
        Call("DBGOBOTTOM");
        while (!Eof() && out.size() < 20) {
            out.push_back(Recno());
            Call("DBSKIP", {Item::integer(-1)});
            if (Call("BOF").asLogical())
                break;
        }
        return out;
    }
    static Item Info(uint16_t code, Item order = Item(), Item value = Item())
    {
        return Call("DBORDERINFO", {Item::integer(code), Item(), std::move(order), std::move(value)});
    }
};

TEST_P(OrdersE2E, SeekSkipAndKeyPositionsFollowTheCharacterKey)
{
    Open();
    EXPECT_EQ(Forward(), kByName);
    EXPECT_EQ(Backward(), std::vector<int>(kByName.rbegin(), kByName.rend()));
    Call("DBGOTOP");
    Call("DBSKIP", {Item::integer(4)});
    EXPECT_EQ(Recno(), 1);
    Call("DBSKIP", {Item::integer(-2)});
    EXPECT_EQ(Recno(), 2);

    EXPECT_TRUE(Seek(Item::text("AB")));  // a prefix of the key
    EXPECT_EQ(Recno(), 4);
    EXPECT_TRUE(Seek(Item::text("AB"), false, true));
    EXPECT_EQ(Recno(), 8);
    EXPECT_TRUE(Seek(Item::text("ABC")));
    EXPECT_EQ(Recno(), 2);
    EXPECT_FALSE(Seek(Item::text("ABE")));
    EXPECT_TRUE(Eof());
    EXPECT_FALSE(Seek(Item::text("ABE"), true));
    EXPECT_EQ(Recno(), 8);  // ABZ, the next key
    EXPECT_FALSE(Seek(Item::text("ZZ"), true));
    EXPECT_TRUE(Eof());

    EXPECT_TRUE(Seek(Item::text("ABD")));
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 5);
    EXPECT_EQ(Info(rt::db::kOrdKeyNoRaw).asLong(), 5);
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 9);
    EXPECT_EQ(Call("ORDKEYVAL").asText(), "ABD     ");
    EXPECT_TRUE(Call("ORDKEYGOTO", {Item::integer(3)}).asLogical());
    EXPECT_EQ(Recno(), 2);
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 3);
    // The other order, asked by name while BYNAME controls.
    EXPECT_EQ(Info(rt::db::kOrdPosition, Item::text("BYQTY")).asLong(), 2);
    EXPECT_EQ(Info(rt::db::kOrdKeyVal, Item::text("BYQTY")).asLong(), 2);
    ExpectNoErrors();
}

TEST_P(OrdersE2E, ScopesNarrowTheControllingOrder)
{
    Open();
    Call("ORDSCOPE", {Item::integer(0), Item::text("AB")});
    Call("ORDSCOPE", {Item::integer(1), Item::text("ABZ")});
    EXPECT_EQ(Forward(), (std::vector<int>{4, 2, 6, 1, 8}));
    EXPECT_EQ(Backward(), (std::vector<int>{8, 1, 6, 2, 4}));
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 5);
    EXPECT_TRUE(Seek(Item::text("ABC")));
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 2);
    EXPECT_FALSE(Seek(Item::text("AC"), true));  // past the scope
    EXPECT_TRUE(Eof());
    EXPECT_FALSE(Seek(Item::text("B")));  // B1 is outside
    EXPECT_TRUE(Call("ORDKEYGOTO", {Item::integer(5)}).asLogical());
    EXPECT_EQ(Recno(), 8);

    // A scope longer than the key is cut to its width on the wire and kept whole.
    Call("ORDSCOPE", {Item::integer(1), Item::text("ABCX    TAIL")});
    EXPECT_EQ(Forward(), (std::vector<int>{4, 2, 6}));
    EXPECT_EQ(Call("ORDSCOPE", {Item::integer(1)}).asText(), "ABCX    TAIL");

    Call("ORDSCOPE", {Item::integer(0), Item()});
    Call("ORDSCOPE", {Item::integer(1), Item()});
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 9);
    Info(rt::db::kOrdScopeSet, Item(), Item::text("A"));  // both ends
    EXPECT_EQ(Forward(), (std::vector<int>{7, 4, 2, 6, 1, 8, 5}));
    EXPECT_EQ(Info(rt::db::kOrdScopeClear).asText(), "A");
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 9);
    ExpectNoErrors();
}

TEST_P(OrdersE2E, AScopeSetThroughAnotherOrderNarrowsThatOrder)
{
    Open();
    Info(rt::db::kOrdScopeTop, Item::text("BYQTY"), Item::integer(5));
    EXPECT_EQ(Call("INDEXORD").asLong(), 1);
    EXPECT_EQ(Forward(), kByName);  // BYNAME keeps no scope
    EXPECT_EQ(Info(rt::db::kOrdKeyCount, Item::text("BYQTY")).asLong(), 5);

    Call("ORDSETFOCUS", {Item::text("BYQTY")});
    EXPECT_EQ(Forward(), (std::vector<int>{5, 6, 7, 8, 9}));
    EXPECT_TRUE(Seek(Item::number(7.4, 10, 1)));  // a double for an integer key, rounded
    EXPECT_EQ(Recno(), 7);
    EXPECT_EQ(Call("ORDKEYVAL").asLong(), 7);
    EXPECT_FALSE(Seek(Item::integer(3), true));  // below the scope: its first record
    EXPECT_EQ(Recno(), 5);

    // Closing every order clears the scopes on the server too.
    Call("ORDLISTCLEAR");
    if (!Cdx())
        Call("ORDLISTADD", {Item::text("BYQTY")});
    Call("ORDSETFOCUS", {Item::text("BYQTY")});
    EXPECT_EQ(Forward(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ExpectNoErrors();
}

// The records read ahead before a scope was set are not served past it: a skip from a
// record the new scope leaves outside moves inside the scope or to its end.
TEST_P(OrdersE2E, SkipsAfterAScopeChangeStayInsideTheScope)
{
    Open();
    Call("DBGOTOP");  // A 7
    Call("ORDSCOPE", {Item::integer(0), Item::text("AB")});
    Call("DBSKIP", {Item::integer(-1)});
    EXPECT_EQ(Recno(), 4);  // AB, the first key of the scope
    EXPECT_TRUE(Call("BOF").asLogical());
    Call("ORDSCOPE", {Item::integer(0), Item()});
    Call("DBGOTOP");
    Call("DBSKIP", {Item::integer(1)});  // AB 4, with ABC 2 read ahead
    ASSERT_EQ(Recno(), 4);
    Call("ORDSCOPE", {Item::integer(1), Item::text("AA")});
    Call("DBSKIP", {Item::integer(1)});
    EXPECT_TRUE(Eof());
    ExpectNoErrors();
}

// A seek for the last of a key that no record has ends at the end of data under a filter
// the client evaluates too.
TEST_P(OrdersE2E, ASeekLastOfAMissingKeyUnderAClientFilterEndsAtTheEnd)
{
    Open();
    Item qty =
        Item::block([](std::span<Item>) { return Item::logical(Call("FIELDGET", {Item::integer(2)}).asLong() > 1); });
    Call("DBSETFILTER", {qty, Item::text("VAL(STR(QTY)) > 1")});
    for (const char* key : {"ZZ", "ABY", "0"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(Seek(Item::text(key), false, true));
        EXPECT_TRUE(Eof());
        EXPECT_FALSE(Call("FOUND").asLogical());
    }
    EXPECT_TRUE(Seek(Item::text("C"), false, true));
    EXPECT_EQ(Recno(), 9);
    ExpectNoErrors();
}

// A changed key moves the record in the order at once: the key number the area
// remembered from the go-top does not outlive the change.
TEST_P(OrdersE2E, KeyNumbersFollowAChangedKey)
{
    Open();
    Call("DBGOTOP");  // A 7, key 1
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 1);
    Call("FIELDPUT", {Item::integer(1), Item::text("bz")});  // BZ: between B1 and C
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 8);
    Call("DBGOTOP");  // AB 4
    Call("FIELDPUT", {Item::integer(1), Item::text("bzz")});
    Call("DBSKIP", {Item::integer(1)});  // from BZZ: C
    EXPECT_EQ(Recno(), 9);
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 9);
    ExpectNoErrors();
}

// The count answered is the one of the controlling order as it is now: after a change of
// focus, a key moved out of the scope, and an appended record not yet sent.
TEST_P(OrdersE2E, KeyCountsFollowTheFocusTheScopeAndTheRecords)
{
    Open(false);
    Call("ORDSCOPE", {Item::integer(0), Item::text("AB")});
    Call("ORDSCOPE", {Item::integer(1), Item::text("ABZ")});
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 5);  // AB, ABC, ABCX, ABD, ABZ
    Call("ORDSETFOCUS", {Item::text("BYQTY")});
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 9);
    Call("ORDSETFOCUS", {Item::text("BYNAME")});
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 5);
    Call("DBGOTOP");  // AB 4
    Call("FIELDPUT", {Item::integer(1), Item::text("zz")});
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 4);
    Call("ORDSCOPE", {Item::integer(0), Item()});
    Call("ORDSCOPE", {Item::integer(1), Item()});
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 9);
    Call("DBAPPEND");  // exclusive: the record waits on the client
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 10);
    Call("DBGOTOP");
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 10);
    ExpectNoErrors();
}

// Key positions, counts and key go-tos follow SET DELETED as it is when they are asked.
TEST_P(OrdersE2E, KeyPositionsFollowANewSetDeleted)
{
    Open();
    rt::setSet(rt::Set::Deleted, Item::logical(true));
    Call("DBGOTOP");  // A 7, key 1
    Call("DBDELETE");
    Call("DBGOBOTTOM");  // C 9
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 8);
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 8);
    rt::setSet(rt::Set::Deleted, Item::logical(false));
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 9);
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 9);
    rt::setSet(rt::Set::Deleted, Item::logical(true));
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 8);
    rt::setSet(rt::Set::Deleted, Item::logical(false));
    EXPECT_TRUE(Call("ORDKEYGOTO", {Item::integer(9)}).asLogical());
    EXPECT_EQ(Recno(), 9);
    EXPECT_FALSE(Eof());
    rt::setSet(rt::Set::Deleted, Item::logical(true));
    EXPECT_TRUE(Call("ORDKEYGOTO", {Item::integer(1)}).asLogical());
    EXPECT_EQ(Recno(), 4);  // AB: A is deleted
    ExpectNoErrors();
}

// A record the order does not show has key number 0; a skip from it lands on a record
// whose number is asked, not counted on from 0.
TEST_P(OrdersE2E, ASkipFromARecordTheOrderDoesNotShowAsksForTheKeyNumber)
{
    Open();
    rt::setSet(rt::Set::Deleted, Item::logical(true));
    Call("DBGOTO", {Item::integer(1)});  // ABD, key 5
    Call("DBDELETE");
    Call("DBGOTO", {Item::integer(1)});
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 0);
    Call("DBSKIP", {Item::integer(1)});  // ABZ, now key 5
    EXPECT_EQ(Recno(), 8);
    EXPECT_EQ(Call("ORDKEYNO").asLong(), 5);
    ExpectNoErrors();
}

// ORDLISTCLEAR closes the orders also when none controls (KELCDX: all but those of the
// table's own bag, open again), and the first order listed next takes control: SET ORDER
// TO 0, SET INDEX TO, SET INDEX TO <order>.
TEST_P(OrdersE2E, ClearingTheListInNaturalOrderClosesItsOrders)
{
    Open();
    Call("ORDSETFOCUS", {Item::integer(0)});
    Call("ORDLISTCLEAR");
    EXPECT_EQ(Call("ORDCOUNT").asLong(), Cdx() ? 2 : 0);
    EXPECT_EQ(Call("INDEXORD").asLong(), 0);
    if (!Cdx()) {
        Call("ORDSETFOCUS", {Item::integer(2)});  // no closed order controls again
        EXPECT_EQ(Call("INDEXORD").asLong(), 0);
        errors_.clear();
    }
    ExpectNoErrors();

    Call("ORDSETFOCUS", {Item::text("BYQTY")});
    Call("DBGOTO", {Item::integer(5)});
    Call("ORDSETFOCUS", {Item::integer(0)});
    Call("ORDLISTCLEAR");
    Call("ORDLISTADD", {Item::text(Cdx() ? "PARTS" : "BYQTY")});  // KELCDX: BYNAME comes first
    EXPECT_EQ(Call("INDEXORD").asLong(), 1);
    EXPECT_EQ(Recno(), Cdx() ? 7 : 1);  // the top of the order
    EXPECT_TRUE(Cdx() ? Seek(Item::text("ABC")) : Seek(Item::integer(3)));
    EXPECT_EQ(Recno(), Cdx() ? 2 : 3);
    ExpectNoErrors();
}

// SHOP: ten records of NAME and QTY, QTY 1 on five of them, and the order BYNAME on NAME.
// By name: Ann 3, Bea 6, Cid 2, Dot 9, Eve 7, Fay 4, Gus 8, Hal 1, Ike 10, Jo 5; those of
// QTY 1 are Bea, Dot, Fay, Hal and Jo (records 6, 9, 4, 1, 5).
kelsrv::Table Shop(bool tags)
{
    const struct {
        const char* name;
        int qty;
    } rows[] = {{"Hal", 1}, {"Cid", 2}, {"Ann", 2}, {"Fay", 1}, {"Jo", 1},
                {"Bea", 1}, {"Eve", 2}, {"Gus", 2}, {"Dot", 1}, {"Ike", 2}};
    kelsrv::Table t;
    t.owner = "STOCK";
    t.name = "SHOP";
    t.columns = {{"NAME", kel::ColumnType::Character, 8, 0, {}}, {"QTY", kel::ColumnType::Int32, 4, 0, {}}};
    t.orders = {{1, "BYNAME", "NAME", 0, nullptr}};
    t.orders[0].bag = tags ? "SHOP" : "";
    for (const auto& row : rows) {
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{row.name}, kelsrv::Value{"", row.qty}};
        t.records.push_back(rec);
    }
    return t;
}

class KeyPositionsE2E : public OrdersE2E {
protected:
    void OpenShop()
    {
        Start(GetParam().seed, {Shop(Cdx())});
        Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam().name), Item::text("STOCK\\SHOP"), Item(),
                           Item::logical(true), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
        if (Cdx())
            Call("ORDSETFOCUS", {Item::text("BYNAME")});
        else
            Call("ORDLISTADD", {Item::text("BYNAME")});
        ASSERT_EQ(Call("INDEXORD").asLong(), 1);
        rt::memvarPut("ONE", Item::integer(1));
    }
    // QTY = 1, which the server evaluates, or QTY = ONE, a memory variable only the
    // application knows; the block is the text compiled either way.
    void Filter(bool client)
    {
        const char* text = client ? "QTY = ONE" : "QTY = 1";
        Call("DBSETFILTER", {rt::expr::blockFor(text), Item::text(text)});
        const uint32_t flags = kel::AsClient(rt::db::currentArea())->areaFlags;
        ASSERT_TRUE(flags & kel::kAreaFlagFilter);
        ASSERT_EQ(bool(flags & kel::kAreaFlagServerFilter), !client);
    }
    static int64_t KeyNo() { return Call("ORDKEYNO").asLong(); }
    static int64_t KeyCount() { return Call("ORDKEYCOUNT").asLong(); }
    // ORDKEYGOTO(k): its answer, which must be a logical, and where the area stands (0 at
    // the end of data).
    static std::pair<bool, int> KeyGoTo(Item k)
    {
        const Item moved = Call("ORDKEYGOTO", {std::move(k)});
        EXPECT_TRUE(moved.isLogical());
        return {moved.isLogical() && moved.asLogical(), Eof() ? 0 : Recno()};
    }
};

// Whoever evaluates the filter, the key positions count the records it shows, in the order
// and in natural order, under SET DELETED and a scope; a key go-to lands on a shown record
// or at the end of data.
TEST_P(KeyPositionsE2E, KeyPositionsCountOnlyTheRecordsTheFilterShows)
{
    OpenShop();
    for (const bool client : {false, true}) {
        SCOPED_TRACE(client ? "QTY = ONE" : "QTY = 1");
        rt::setSet(rt::Set::Deleted, Item::logical(false));
        Filter(client);
        Call("DBGOTOP");
        EXPECT_EQ(Recno(), 6);
        EXPECT_EQ(KeyNo(), 1);
        EXPECT_EQ(KeyCount(), 5);
        Call("DBSKIP", {Item::integer(1)});
        EXPECT_EQ(Recno(), 9);
        EXPECT_EQ(KeyNo(), 2);
        EXPECT_EQ(KeyGoTo(Item::integer(3)), std::make_pair(true, 4));
        EXPECT_EQ(KeyNo(), 3);
        Call("DBSKIP", {Item::integer(1)});
        EXPECT_EQ(KeyNo(), 4);  // Hal
        EXPECT_EQ(KeyGoTo(Item::integer(6)), std::make_pair(false, 0));
        EXPECT_EQ(KeyGoTo(Item::integer(0)), std::make_pair(false, 0));
        EXPECT_EQ(KeyGoTo(Item::integer(5)), std::make_pair(true, 5));
        Call("DBGOTO", {Item::integer(2)});  // Cid: the filter hides it
        EXPECT_EQ(KeyNo(), 0);
        EXPECT_EQ(KeyCount(), 5);
        EXPECT_EQ(Recno(), 2);
        Call("DBGOBOTTOM");
        EXPECT_EQ(Recno(), 5);
        Call("DBSKIP", {Item::integer(-1)});
        EXPECT_EQ(Recno(), 1);
        EXPECT_EQ(KeyNo(), 4);

        // Fay deleted under SET DELETED: Bea, Dot, Hal, Jo.
        rt::setSet(rt::Set::Deleted, Item::logical(true));
        Call("DBGOTO", {Item::integer(4)});
        Call("DBDELETE");
        Call("DBGOTO", {Item::integer(1)});
        EXPECT_EQ(KeyNo(), 3);
        EXPECT_EQ(KeyCount(), 4);
        EXPECT_EQ(KeyGoTo(Item::integer(3)), std::make_pair(true, 1));
        Call("DBGOTO", {Item::integer(4)});
        Call("DBRECALL");

        // A scope from C to Gz: Dot and Fay.
        Call("ORDSCOPE", {Item::integer(0), Item::text("C")});
        Call("ORDSCOPE", {Item::integer(1), Item::text("Gz")});
        Call("DBGOTOP");
        EXPECT_EQ(KeyCount(), 2);
        EXPECT_EQ(KeyGoTo(Item::integer(2)), std::make_pair(true, 4));
        EXPECT_EQ(KeyNo(), 2);
        EXPECT_EQ(KeyGoTo(Item::integer(3)), std::make_pair(false, 0));
        Call("ORDSCOPE", {Item::integer(0), Item()});
        Call("ORDSCOPE", {Item::integer(1), Item()});

        // Natural order: Hal 1, Fay 4, Jo 5, Bea 6, Dot 9.
        Call("ORDSETFOCUS", {Item::integer(0)});
        Call("DBGOTOP");
        Call("DBSKIP", {Item::integer(1)});
        EXPECT_EQ(Recno(), 4);
        EXPECT_EQ(KeyNo(), 2);
        EXPECT_EQ(KeyCount(), 5);
        EXPECT_EQ(KeyGoTo(Item::integer(4)), std::make_pair(true, 6));
        EXPECT_EQ(KeyNo(), 4);
        EXPECT_EQ(KeyGoTo(Item::integer(6)), std::make_pair(false, 0));
        Call("ORDSETFOCUS", {Item::text("BYNAME")});
        Call("DBCLEARFILTER");
    }
    ExpectNoErrors();
}

// ORDKEYGOTO answers a logical: in natural order .T. on an existing record that SET DELETED
// does not hide, else .F. at the end of data; in an order .F. past the key count and for 0.
TEST_P(KeyPositionsE2E, KeyGoToAnswersWhetherARecordHoldsThePosition)
{
    OpenShop();
    Call("ORDSETFOCUS", {Item::integer(0)});
    const struct {
        const char* what;
        bool ordered, setDeleted;
        Item k;
        std::pair<bool, int> want;
    } cases[] = {
        {"record 4", false, false, Item::integer(4), {true, 4}},
        {"record 10", false, false, Item::integer(10), {true, 10}},
        {"past the records", false, false, Item::integer(11), {false, 0}},
        {"0", false, false, Item::integer(0), {false, 0}},
        {"no position", false, false, Item(), {false, 0}},
        {"a deleted record", false, true, Item::integer(7), {false, 0}},
        {"a deleted record shown", false, false, Item::integer(7), {true, 7}},
        {"key 10", true, false, Item::integer(10), {true, 5}},
        {"past the keys", true, false, Item::integer(11), {false, 0}},
        {"key 0", true, false, Item::integer(0), {false, 0}},
        {"past the keys shown", true, true, Item::integer(10), {false, 0}},
    };
    Call("DBGOTO", {Item::integer(7)});
    Call("DBDELETE");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rt::setSet(rt::Set::Deleted, Item::logical(c.setDeleted));
        Call("ORDSETFOCUS", {Item::integer(c.ordered ? 1 : 0)});
        Call("DBGOTO", {Item::integer(3)});
        if (c.k.isNil())
            EXPECT_FALSE(Call("ORDKEYGOTO").asLogical());
        else
            EXPECT_EQ(KeyGoTo(c.k), c.want);
    }
    ExpectNoErrors();
}

INSTANTIATE_TEST_SUITE_P(Drivers, KeyPositionsE2E,
                         ::testing::Values(Driver{"KELNTX", 0}, Driver{"KELCDX", 0}, Driver{"KELNTX", 0xC0FFEE},
                                           Driver{"KELCDX", 0x5EED}),
                         [](const auto& info) {
                             return std::string(info.param.name) + (info.param.seed ? "Scrambled" : "Plain");
                         });

INSTANTIATE_TEST_SUITE_P(Drivers, OrdersE2E,
                         ::testing::Values(Driver{"KELNTX", 0}, Driver{"KELCDX", 0}, Driver{"KELNTX", 0xC0FFEE},
                                           Driver{"KELCDX", 0x5EED}),
                         [](const auto& info) {
                             return std::string(info.param.name) + (info.param.seed ? "Scrambled" : "Plain");
                         });

}  // namespace
