// Filters, relations, locate and dbEval: base behaviour a driver inherits.
#include "memdriver.h"

#include "platform/runtime/db/areas.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/set.h"

#include <gtest/gtest.h>

using namespace rt;
using namespace rt::db;
using memdrv::errors;
using memdrv::fn;
using memdrv::knobs;

// Fixture for the relation tests: each test starts from a fresh runtime with MEMDRV as the default
// driver and two tables. CUST holds five customers, and ORDERS holds three orders, whose NREC
// names a customer record number and whose CNAME names a padded customer name.
class Rel : public testing::Test {
protected:
    void SetUp() override
    {
        memdrv::freshRuntime();
        // ASSERT stops the test if registration fails, before setDefaultDriver names MEMDRV.
        ASSERT_EQ(memdrv::registerMemDriver(), 0);
        setDefaultDriver("MEMDRV");
        // Orders refer to customers by record number (NREC) and by name (CNAME).
        memdrv::makeTable("cust", {"NAME", "CITY"},
                          {{pad("ADAMS"), pad("OSLO")},
                           {pad("BROWN"), pad("ROME")},
                           {pad("CLARK"), pad("OSLO")},
                           {pad("DAVIS"), pad("LIMA")},
                           {pad("EVANS"), pad("OSLO")}});
        // Order 1 points at customer 3 (CLARK) by number and at EVANS by name, and order 2 at
        // customer 1 (ADAMS) and at BROWN. Order 3 points at record 5 and at ZED, a name CUST does
        // not hold, so a seek on it fails.
        memdrv::makeTable(
            "orders", {"NREC", "CNAME"},
            {{Item::integer(3), pad("EVANS")}, {Item::integer(1), pad("BROWN")}, {Item::integer(5), pad("ZED")}});
    }
    // Resetting again keeps areas, tables and knobs from leaking into the next test.
    void TearDown() override { memdrv::freshRuntime(); }

    // Padding with spaces to width 10, the width of the driver's C fields, lets these values
    // compare equal to stored field contents. A longer text would be cut to 10.
    static Item pad(const char* s)
    {
        std::string v(s);
        v.resize(10, ' ');
        return Item::text(v);
    }
    // The arguments are a new area, a driver left empty, and the table name. Each call opens the
    // next area, so CUST lands in area 1 and ORDERS in area 2.
    static void use(const char* table) { fn("DBUSEAREA", {Item::logical(true), Item(), Item::text(table)}); }
    // Field 1 is cut to five characters, which drops the padding from the five-letter test names.
    static std::string name() { return fn("FIELDGET", {Item::integer(1)}).asText().substr(0, 5); }
    static Item block(const char* text) { return expr::blockFor(text); }
    // Names of the records visited from the top to the end.
    static std::string walk()
    {
        // Records hidden by a filter or by SET DELETED never show up, because the walk only moves
        // with DBGOTOP and DBSKIP until EOF. Each name is followed by a space, so the expected
        // strings end in one.
        std::string out;
        for (fn("DBGOTOP"); !fn("EOF").asLogical(); fn("DBSKIP"))
            out += name() + " ";
        return out;
    }
};

TEST_F(Rel, AFilterAndSetDeletedHideRecordsFromSkips)
{
    use("cust");
    // The block decides visibility, and the text is what DBINFO with kInfoDbFilter returns.
    fn("DBSETFILTER", {block("CITY = 'OSLO'"), Item::text("CITY = 'OSLO'")});
    EXPECT_EQ(walk(), "ADAMS CLARK EVANS ");
    EXPECT_EQ(fn("DBINFO", {Item::integer(kInfoDbFilter)}).asText(), "CITY = 'OSLO'");
    // Record 3 is CLARK, a visible OSLO record. Deleted with SET DELETED on, it also drops out of
    // the filtered walk.
    fn("DBGOTO", {Item::integer(3)});
    fn("DBDELETE");
    setSet(Set::Deleted, Item::logical(true));
    EXPECT_EQ(walk(), "ADAMS EVANS ");
    // Backwards past the first visible record: BOF on the first visible one.
    fn("DBGOBOTTOM");
    EXPECT_EQ(name(), "EVANS");
    // From EVANS, a skip of -5 would pass the first record. The skip stops with BOF set on ADAMS,
    // the first visible record, rather than on a hidden one.
    fn("DBSKIP", {Item::integer(-5)});
    EXPECT_TRUE(fn("BOF").asLogical());
    EXPECT_EQ(name(), "ADAMS");
    // SET DELETED is still on, so clearing the filter brings back every record except the deleted
    // CLARK.
    fn("DBCLEARFILTER");
    EXPECT_EQ(walk(), "ADAMS BROWN DAVIS EVANS ");
    setSet(Set::Deleted, Item::logical(false));
    EXPECT_EQ(walk(), "ADAMS BROWN CLARK DAVIS EVANS ");
    EXPECT_EQ(fn("DBINFO", {Item::integer(kInfoDbFilter)}).asText(), "");
}

TEST_F(Rel, ARelationGoesToTheRecordWhenTheChildHasNoOrder)
{
    use("cust");
    use("orders");
    // CUST becomes the child of the selected ORDERS. The key block gives the record number to go
    // to, and the text NREC is what relText reports.
    fn("DBSETRELATION", {Item::text("CUST"), block("NREC"), Item::text("NREC")});
    // The child's own childStart ran; SUPER then positioned it, asking for its controlling order.
    EXPECT_EQ(knobs().log, (std::vector<std::string>{"childStart 1", "orderInfo 6 bag=- order=- new=-"}));
    // The top order has NREC 3, so CUST goes to CLARK. The next order has NREC 1, which gives
    // ADAMS.
    fn("DBGOTOP");
    EXPECT_EQ(expr::evaluate("CUST->NAME").asText().substr(0, 5), "CLARK");
    fn("DBSKIP");
    EXPECT_EQ(expr::evaluate("CUST->NAME").asText().substr(0, 5), "ADAMS");
    // The parent at its end takes the child to its end.
    fn("DBGOBOTTOM");
    // Skipping past the last order puts ORDERS at EOF, and the relation takes CUST to EOF as well.
    fn("DBSKIP");
    fn("DBSELECTAREA", {Item::text("CUST")});
    EXPECT_TRUE(fn("EOF").asLogical());

    Area* parent = areaAt(2);
    Item text;
    uint16_t child = 0;
    // relText and relArea take a 1-based relation index. Index 2 does not exist and yields area 0.
    parent->table->relText(parent, 1, &text);
    parent->table->relArea(parent, 1, &child);
    EXPECT_EQ(text.asText(), "NREC");
    EXPECT_EQ(child, 1);
    parent->table->relArea(parent, 2, &child);
    EXPECT_EQ(child, 0);
    // The child count belongs to the selected area. CUST is a child and has no relations of its
    // own.
    EXPECT_EQ(fn("DBINFO", {Item::integer(kInfoChildCount)}).asLong(), 0);  // CUST is selected
    fn("DBSELECTAREA", {Item::text("ORDERS")});
    EXPECT_EQ(fn("DBINFO", {Item::integer(kInfoChildCount)}).asLong(), 1);
    // After the relation is cleared, DBGOTOP on ORDERS leaves CUST at the EOF it reached before.
    fn("DBCLEARRELATION");
    fn("DBGOTOP");
    fn("DBSELECTAREA", {Item::text("CUST")});
    EXPECT_TRUE(fn("EOF").asLogical());  // no longer moved by the parent
}

TEST_F(Rel, ARelationSeeksWhenTheChildHasAControllingOrder)
{
    use("cust");
    // CUST now has an order on NAME, so the relation seeks the CNAME value instead of going to a
    // record number.
    fn("ORDCREATE", {Item::text("byname"), Item(), Item::text("NAME")});
    use("orders");
    fn("DBSETRELATION", {Item::integer(1), block("CNAME"), Item::text("CNAME")});
    fn("DBGOTOP");
    EXPECT_EQ(expr::evaluate("CUST->NAME").asText().substr(0, 5), "EVANS");
    fn("DBSKIP");
    EXPECT_EQ(expr::evaluate("CUST->NAME").asText().substr(0, 5), "BROWN");
    // The third order's CNAME is ZED, which the seek cannot find. CUST is left at EOF with FOUND
    // false.
    fn("DBSKIP");  // ZED is not there
    fn("DBSELECTAREA", {Item::text("CUST")});
    EXPECT_TRUE(fn("EOF").asLogical());
    EXPECT_FALSE(fn("FOUND").asLogical());
}

TEST_F(Rel, ClosingAChildTakesItsRelationOutOfTheParent)
{
    use("cust");
    use("orders");
    fn("DBSETRELATION", {Item::text("CUST"), block("NREC"), Item::text("NREC")});
    fn("DBSELECTAREA", {Item::text("CUST")});
    fn("DBCLOSEAREA");
    fn("DBSELECTAREA", {Item::text("ORDERS")});
    // Closing CUST has already removed the relation from ORDERS. The skip therefore touches no
    // child, relations is null, and no error is recorded.
    fn("DBSKIP");  // would reach the closed child otherwise
    EXPECT_EQ(areaAt(2)->relations, nullptr);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Rel, LocateAndContinue)
{
    use("cust");
    // The locate starts at the top and finds ADAMS (record 1). Each __DBCONTINUE reuses the same
    // condition, reaching records 3 and 5. It then fails at EOF with FOUND false.
    EXPECT_TRUE(fn("DBLOCATE", {block("CITY = 'OSLO'")}).asLogical());
    EXPECT_EQ(fn("RECNO").asLong(), 1);
    EXPECT_TRUE(fn("__DBCONTINUE").asLogical());
    EXPECT_EQ(fn("RECNO").asLong(), 3);
    EXPECT_TRUE(fn("FOUND").asLogical());
    EXPECT_TRUE(fn("__DBCONTINUE").asLogical());
    EXPECT_EQ(fn("RECNO").asLong(), 5);
    EXPECT_FALSE(fn("__DBCONTINUE").asLogical());
    EXPECT_TRUE(fn("EOF").asLogical());
    EXPECT_FALSE(fn("FOUND").asLogical());
    // A WHILE condition stops at the first record that fails it; NEXT bounds the count.
    fn("DBGOTOP");
    // Starting from record 1, the WHILE holds for ADAMS but fails on BROWN. The search stops at
    // record 2, before LIMA at record 4.
    EXPECT_FALSE(fn("DBLOCATE", {block("CITY = 'LIMA'"), block("CITY <> 'ROME'")}).asLogical());
    EXPECT_EQ(fn("RECNO").asLong(), 2);
    fn("DBGOTOP");
    // NEXT 3 covers records 1 to 3, none of which is in LIMA. NEXT 4 reaches record 4.
    EXPECT_FALSE(fn("DBLOCATE", {block("CITY = 'LIMA'"), Item(), Item::integer(3)}).asLogical());
    fn("DBGOTOP");
    EXPECT_TRUE(fn("DBLOCATE", {block("CITY = 'LIMA'"), Item(), Item::integer(4)}).asLogical());
    EXPECT_EQ(fn("RECNO").asLong(), 4);
}

TEST_F(Rel, DbEvalVisitsTheRecordsOfItsScope)
{
    use("cust");
    Area* a = currentArea();
    std::string seen;
    // The block ignores its arguments and records the name of the record it is called on.
    Item visit = Item::block([&](std::span<Item>) {
        seen += name() + " ";
        return Item();
    });
    Item forOslo = block("CITY = 'OSLO'");
    EvalInfo e{&visit, ScopeInfo{}};
    // With only a FOR condition set, dbEval goes through the table and runs the block for the
    // three OSLO records.
    e.scope.forBlock = &forOslo;
    EXPECT_EQ(a->table->dbEval(a, &e), 0);
    EXPECT_EQ(seen, "ADAMS CLARK EVANS ");
    seen.clear();
    Item next = Item::integer(2);
    fn("DBGOTO", {Item::integer(2)});
    EvalInfo e2{&visit, ScopeInfo{}};
    // NEXT 2 starts at the current record 2 rather than at the top, so the block runs for records
    // 2 and 3 only.
    e2.scope.next = &next;
    EXPECT_EQ(a->table->dbEval(a, &e2), 0);
    EXPECT_EQ(seen, "BROWN CLARK ");
}

TEST_F(Rel, TheOrderConditionIsKeptForTheNextCreation)
{
    use("cust");
    // The first argument is the FOR text and the second the FOR block. The eleventh argument,
    // true, sets descending.
    EXPECT_TRUE(fn("ORDCONDSET", {Item::text("CITY = 'OSLO'"), block("CITY = 'OSLO'"), Item(), Item(), Item(), Item(),
                                  Item(), Item(), Item(), Item(), Item::logical(true)})
                    .asLogical());
    Area* a = currentArea();
    ASSERT_NE(a->orderCond, nullptr);
    EXPECT_TRUE(a->orderCond->descending);
    EXPECT_EQ(a->orderCond->forText->asText(), "CITY = 'OSLO'");
    fn("ORDCREATE", {Item::text("x"), Item(), Item::text("NAME")});
    // ORDCREATE consumes the stored condition, so the next creation starts without it.
    EXPECT_EQ(a->orderCond, nullptr);
    // INDEXKEY(0) gives the key of the area's controlling order.
    EXPECT_EQ(fn("INDEXKEY", {Item::integer(0)}).asText(), "NAME");
}

TEST_F(Rel, TheLanguageReportsTheFilterAndTheRelations)
{
    use("cust");
    use("orders");
    EXPECT_EQ(fn("DBFILTER").asText(), "");
    EXPECT_EQ(fn("DBRELATION").asText(), "");
    EXPECT_EQ(fn("DBRSELECT").asLong(), 0);
    fn("DBSETFILTER", {block("NREC > 1"), Item::text("NREC > 1")});
    EXPECT_EQ(fn("DBFILTER").asText(), "NREC > 1");
    fn("DBSETRELATION", {Item::text("CUST"), block("NREC"), Item::text("NREC")});
    EXPECT_EQ(fn("DBRELATION").asText(), "NREC");
    // DBRSELECT(1) is the area of relation 1's child (CUST, area 1). A missing relation 2 gives
    // empty text and 0.
    EXPECT_EQ(fn("DBRSELECT", {Item::integer(1)}).asLong(), 1);
    EXPECT_EQ(fn("DBRELATION", {Item::integer(2)}).asText(), "");
    EXPECT_EQ(fn("DBRSELECT", {Item::integer(2)}).asLong(), 0);
    // DBCLOSEALL leaves no filter or relation behind.
    fn("DBCLOSEALL");
    EXPECT_EQ(fn("DBFILTER").asText(), "");
    EXPECT_EQ(fn("DBRSELECT").asLong(), 0);
}
