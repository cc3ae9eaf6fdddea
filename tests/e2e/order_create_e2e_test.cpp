// Orders created and dropped end to end: both client drivers against the stand-in server
// on 127.0.0.1, with a key the server keeps itself and one whose key column the client
// fills, seek, skip and key numbers by them, and a creation that fails.
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/stdfuncs.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using e2e::Call;
using rt::Item;

// NAME, CITY, AGE; record 5 deleted.
kelsrv::Table People()
{
    kelsrv::Table t;
    t.name = "PEOPLE";
    t.columns = {{"NAME", kel::ColumnType::Character, 10, 0, {}},
                 {"CITY", kel::ColumnType::Character, 8, 0, {}},
                 {"AGE", kel::ColumnType::Int32, 3, 0, {}}};
    const struct {
        const char* name;
        const char* city;
        int age;
    } rows[] = {{"Ada", "Paris", 40}, {"Bo", "Lima", 25},  {"Cy", "Oslo", 33},  {"Di", "Lima", 51},
                {"Ed", "Paris", 19},  {"Flo", "Oslo", 28}, {"Gus", "Rome", 45}, {"Hal", "Lima", 37}};
    for (const auto& row : rows) {
        kelsrv::Record r;
        r.values.resize(3);
        r.values[0].text = row.name;
        r.values[1].text = row.city;
        r.values[2].integer = row.age;
        r.deleted = t.records.size() == 4;
        t.records.push_back(std::move(r));
    }
    return t;
}

// LOG: K "A" (deleted), "A", "B", and the order BYK on K the server keeps (a tag of the
// table's bag, or a bag of its own).
kelsrv::Table Log(bool tag)
{
    kelsrv::Table t;
    t.name = "LOG";
    t.columns = {{"K", kel::ColumnType::Character, 3, 0, {}}};
    for (const char* k : {"A", "A", "B"}) {
        kelsrv::Record r;
        r.values.resize(1);
        r.values[0].text = k;
        r.deleted = t.records.empty();
        t.records.push_back(std::move(r));
    }
    t.orders = {{1, "BYK", "K", 0, nullptr}};
    t.orders[0].bag = tag ? "LOG" : "";
    return t;
}

// The record LOG stands on after `move` there, the area selected before selected again.
int InLog(const std::function<void()>& move)
{
    const Item selected = Call("SELECT");
    Call("DBSELECTAREA", {Item::text("LOG")});
    move();
    const int r = int(Call("RECNO").asLong());
    Call("DBSELECTAREA", {selected});
    return r;
}

// Key lookups in LOG: its first record shown, and the record a seek of "A" finds there.
void LogTop()
{
    rt::retInt(InLog([] { Call("DBGOTOP"); }));
}
void LogSeek()
{
    rt::retInt(InLog([] { Call("DBSEEK", {Item::text("A")}); }));
}
const rt::Symbol kLookups[] = {{"LOGTOP", rt::kScopePublic, LogTop}, {"LOGSEEK", rt::kScopePublic, LogSeek}};

struct DriverRun {
    const char* driver;
    uint32_t seed;
};

class OrderCreateE2E : public e2e::ServerTablesTest {
protected:
    bool cdx_ = false;

    void Open(const char* driver, const char* alias = "")
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(driver), Item::text("PEOPLE"), Item::text(alias),
                           Item::logical(true), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
    }
    // KELNTX: the order is a bag of its own; KELCDX: a tag of the table's bag.
    void Create(const char* name, const char* key)
    {
        if (cdx_)
            Call("ORDCREATE", {Item(), Item::text(name), Item::text(key)});
        else
            Call("ORDCREATE", {Item::text(name), Item(), Item::text(key)});
    }
    // Opens the order (KELCDX: its bag, the table's) and makes it controlling.
    void Focus(const char* name)
    {
        Call("ORDLISTADD", {Item::text(cdx_ ? "PEOPLE" : name)});
        Call("ORDSETFOCUS", {Item::text(name)});
    }
    int Recno() { return int(Call("RECNO").asLong()); }
    // The record numbers from the current one to the end.
    std::vector<int> Rest()
    {
        std::vector<int> r;
        for (int guard = 0; !Call("EOF").asLogical() && guard < 20; ++guard) {
            r.push_back(Recno());
            Call("DBSKIP", {Item::integer(1)});
        }
        return r;
    }
    bool Seek(Item key, bool soft = false) { return Call("DBSEEK", {key, Item::logical(soft)}).asLogical(); }
    std::string Errors() { return errors_.empty() ? "" : errors_[0].description + " " + errors_[0].operation; }
    // A fresh server with PEOPLE, logged in, the table open on the run's driver.
    void Begin(const DriverRun& run)
    {
        errors_.clear();
        cdx_ = std::string(run.driver) == "KELCDX";
        Start(run.seed, {People()});
        Open(run.driver);
    }
    void End()
    {
        Call("DBCLOSEAREA");
        kel::Disconnect(false);
        server_.reset();
    }
};

TEST_F(OrderCreateE2E, ServerKeysClientKeyColumnsDropAndAFailedCreation)
{
    for (const DriverRun run :
         {DriverRun{"KELNTX", 0}, DriverRun{"KELCDX", 0}, DriverRun{"KELNTX", 0x5EED}, DriverRun{"KELCDX", 0xC0FFEE}}) {
        SCOPED_TRACE(std::string(run.driver) + (run.seed ? ", scrambled" : ", plain"));
        Begin(run);

        // AGE: the server keeps the keys.
        Create("BYAGE", "AGE");
        ASSERT_TRUE(errors_.empty()) << Errors();
        EXPECT_EQ(Recno(), 5);  // the top of the new order
        EXPECT_TRUE(Seek(Item::integer(33)));
        EXPECT_EQ(Recno(), 3);
        EXPECT_EQ(Rest(), (std::vector<int>{3, 8, 1, 7, 4}));
        EXPECT_FALSE(Seek(Item::integer(34), true));
        EXPECT_EQ(Recno(), 8);

        // A key the server does not evaluate: the client fills its key column on every
        // record, the deleted one too, while SET DELETED hides it.
        Call("SET", {Item::integer(11), Item::logical(true)});
        Create("LK", "LOWER(CITY)+NAME");
        ASSERT_TRUE(errors_.empty()) << Errors();
        EXPECT_EQ(Recno(), 2);
        EXPECT_EQ(Rest(), (std::vector<int>{2, 4, 8, 3, 6, 1, 7}));
        Call("SET", {Item::integer(11), Item::logical(false)});
        EXPECT_TRUE(Seek(Item::text("paris   Ed")));
        EXPECT_EQ(Recno(), 5);
        EXPECT_TRUE(Seek(Item::text("oslo")));
        EXPECT_EQ(Recno(), 3);
        Call("DBSKIP", {Item::integer(2)});
        EXPECT_EQ(Recno(), 1);
        EXPECT_FALSE(Seek(Item::text("q"), true));
        EXPECT_EQ(Recno(), 7);

        // A second area learns the order from its open answer, and its changes carry the key.
        Open(run.driver, "P2");
        Focus("LK");
        Call("DBGOTOP");
        EXPECT_EQ(Recno(), 2);
        Call("DBGOTO", {Item::integer(7)});
        Call("FIELDPUT", {Item::integer(2), Item::text("Bonn")});
        Call("DBCOMMIT");
        Call("DBCLOSEAREA");
        Call("DBSELECTAREA", {Item::integer(1)});
        EXPECT_TRUE(Seek(Item::text("bonn")));
        EXPECT_EQ(Recno(), 7);
        Call("DBGOTOP");
        EXPECT_EQ(Recno(), 7);

        // A creation whose key fails leaves the order of that name as it was (the creation
        // closed the area's orders first).
        Create("BYAGE", "NOSUCHFIELD");
        ASSERT_FALSE(errors_.empty());
        EXPECT_EQ(errors_.back().subCode, 1254);  // after the runtime's own error of the evaluation
        errors_.clear();
        Focus("BYAGE");
        EXPECT_TRUE(Seek(Item::integer(51)));
        EXPECT_EQ(Recno(), 4);

        // Drop: the controlling order goes, natural order follows; the other order stays.
        Call("ORDDESTROY", {Item::text("BYAGE")});
        EXPECT_TRUE(errors_.empty()) << Errors();
        EXPECT_EQ(Call("INDEXORD").asLong(), 0);
        Call("DBGOTOP");
        EXPECT_EQ(Rest(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        Focus("LK");
        EXPECT_TRUE(Seek(Item::text("lima    Hal")));
        EXPECT_EQ(Recno(), 8);
        Call("ORDDESTROY", {Item::text("LK")});
        Call("ORDDESTROY", {Item::text("LK")});
        ASSERT_EQ(errors_.size(), 1u);  // gone from the list
        EXPECT_EQ(errors_[0].subCode, 1251);
        errors_.clear();

        // The name is free again on the server.
        Create("LK", "UPPER(NAME)");
        EXPECT_TRUE(errors_.empty()) << Errors();
        EXPECT_TRUE(Seek(Item::text("GUS")));
        EXPECT_EQ(Recno(), 7);
        End();
    }
}

// A key that looks up another area, filled under SET DELETED ON: the lookups pass over
// LOG's deleted record during the fill and the rebuild as after a change of the record,
// while the fill gives every record of PEOPLE its key, the deleted one too.
TEST_F(OrderCreateE2E, AKeyFillLeavesSetDeletedToTheAreasItsKeyLooksUp)
{
    rt::registerModule({"lookups", kLookups, rt::kPcodeVersion});
    const struct {
        const char* key;
        bool rebuild;        // created under SET DELETED OFF, rebuilt under ON
        const char* filter;  // set on PEOPLE for the creation and the rebuild; the server's
    } cases[] = {{"STR(AGE,3)+STR(LOGTOP(),3)", false, nullptr},
                 {"STR(AGE,3)+STR(LOGSEEK(),3)", false, nullptr},
                 {"STR(AGE,3)+STR(LOGTOP(),3)", true, nullptr},
                 {"STR(AGE,3)+STR(LOGTOP(),3)", false, "AGE > 30"},
                 {"STR(AGE,3)+STR(LOGTOP(),3)", true, "AGE > 30"}};
    for (const char* driver : {"KELNTX", "KELCDX"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(driver) + ": " + c.key + (c.rebuild ? ", rebuilt" : "") +
                         (c.filter ? std::string(", filter ") + c.filter : ""));
            errors_.clear();
            cdx_ = std::string(driver) == "KELCDX";
            Start(0, {People(), Log(cdx_)});
            Call("DBUSEAREA", {Item::logical(true), Item::text(driver), Item::text("LOG"), Item::text("LOG"),
                               Item::logical(true), Item::logical(false)});
            Call("ORDLISTADD", {Item::text(cdx_ ? "LOG" : "BYK")});
            Call("ORDSETFOCUS", {Item::text("BYK")});
            Call("DBSELECTAREA", {Item::integer(0)});
            Open(driver, "PEOPLE");
            if (c.filter)
                Call("DBSETFILTER", {rt::expr::blockFor(c.filter), Item::text(c.filter)});
            Call("SET", {Item::integer(11), Item::logical(!c.rebuild)});
            Create("LOOK", c.key);
            if (c.rebuild) {
                Call("SET", {Item::integer(11), Item::logical(true)});
                Call("ORDLISTREBUILD");
            }
            ASSERT_TRUE(errors_.empty()) << Errors();
            Call("DBCLEARFILTER");
            Call("SET", {Item::integer(11), Item::logical(false)});
            std::vector<std::string> keys;
            for (Call("DBGOTOP"); !Eof(); Call("DBSKIP", {Item::integer(1)}))
                keys.push_back(Call("ORDKEYVAL").asText());
            EXPECT_EQ(keys, (std::vector<std::string>{" 19  2", " 25  2", " 28  2", " 33  2", " 37  2", " 40  2",
                                                      " 45  2", " 51  2"}));
            Call("SET", {Item::integer(11), Item::logical(true)});
            Call("DBGOTO", {Item::integer(1)});
            Call("FIELDPUT", {Item::integer(3), Item::integer(41)});
            Call("DBCOMMIT");
            EXPECT_EQ(Call("ORDKEYVAL").asText(), " 41  2");
            EXPECT_TRUE(errors_.empty()) << Errors();
            rt::db::closeAllAreas();
            End();
        }
}

// A condition that limits the records is refused before anything reaches the server and
// is used up; a descending condition still serves.
TEST_F(OrderCreateE2E, AConditionOnTheRecordsIsRefusedAndUsedUp)
{
    for (const char* driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        Begin({driver, 0});
        Create("BYAGE", "AGE");
        Call("DBGOTO", {Item::integer(3)});
        EXPECT_TRUE(Call("ORDCONDSET", {Item::text("AGE > 30"), rt::expr::blockFor("AGE > 30")}).asLogical());
        Create("BYNAME", "NAME");
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subsystem, driver);
        EXPECT_EQ(errors_[0].subCode, 1254);
        EXPECT_EQ(errors_[0].operation, "OrdCreate");
        EXPECT_EQ(errors_[0].description, "General error  (DBOI_CONDITION not supported) ");
        errors_.clear();
        EXPECT_EQ(Call("ORDCOUNT").asLong(), 1);
        EXPECT_EQ(Call("INDEXORD").asLong(), 1);  // BYAGE still controls, where it stood
        EXPECT_EQ(Recno(), 3);
        EXPECT_EQ(Rest(), (std::vector<int>{3, 8, 1, 7, 4}));

        Create("BYNAME", "NAME");
        EXPECT_TRUE(errors_.empty()) << Errors();
        EXPECT_EQ(Call("ORDFOR").asText(), "");
        EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 8);
        EXPECT_EQ(Rest(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_TRUE(Seek(Item::text("Bo")));  // AGE 25

        std::vector<Item> descending(11);
        descending[10] = Item::logical(true);
        EXPECT_TRUE(Call("ORDCONDSET", descending).asLogical());
        Create("DOWN", "AGE");
        EXPECT_TRUE(errors_.empty()) << Errors();
        EXPECT_EQ(Rest(), (std::vector<int>{4, 7, 1, 8, 3, 6, 2, 5}));
        End();
    }
}

// Dropping another order while standing on record 5 (inside a batch of the natural order)
// leaves the skips going on from there.
TEST_F(OrderCreateE2E, DroppingAnotherOrderKeepsThePosition)
{
    for (const DriverRun run : {DriverRun{"KELNTX", 0}, DriverRun{"KELCDX", 0x5EED}}) {
        SCOPED_TRACE(run.driver);
        Begin(run);
        Create("BYAGE", "AGE");
        Create("UP", "UPPER(NAME)");
        ASSERT_TRUE(errors_.empty()) << Errors();
        Focus("BYAGE");
        Call("ORDSETFOCUS", {Item::integer(0)});
        Call("DBGOTOP");
        for (int i = 0; i < 4; ++i)
            Call("DBSKIP", {Item::integer(1)});
        ASSERT_EQ(Recno(), 5);
        Call("ORDDESTROY", {Item::text("UP")});
        std::vector<int> seen;
        for (int i = 0; i < 3; ++i) {
            Call("DBSKIP", {Item::integer(1)});
            seen.push_back(Recno());
        }
        EXPECT_EQ(seen, (std::vector<int>{6, 7, 8}));
        EXPECT_TRUE(errors_.empty()) << Errors();
        End();
    }
}

// Creating an order again with its name and key opens it and makes it controlling at the
// top of its keys, also when it stayed open while the area ran in natural order.
TEST_F(OrderCreateE2E, CreatingAnOrderAgainMakesItControllingAtTheTop)
{
    for (const char* driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        Begin({driver, 0});
        Create("BYAGE", "AGE");
        Call("ORDSETFOCUS", {Item::integer(0)});
        Call("DBGOTO", {Item::integer(3)});
        Create("BYAGE", "AGE");
        EXPECT_EQ(Call("INDEXORD").asLong(), 1);
        EXPECT_EQ(Rest(), (std::vector<int>{5, 2, 6, 3, 8, 1, 7, 4}));
        EXPECT_TRUE(errors_.empty()) << Errors();
        End();
    }
}

// A table opened again runs in natural order until an order is chosen, whatever orders
// the server keeps for it.
TEST_F(OrderCreateE2E, ATableOpenedAgainRunsInNaturalOrder)
{
    for (const char* driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        Begin({driver, 0});
        Create("BYAGE", "AGE");
        Call("DBCLOSEAREA");
        Open(driver);
        EXPECT_EQ(Call("INDEXORD").asLong(), 0);
        EXPECT_EQ(Rest(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_TRUE(errors_.empty()) << Errors();
        End();
    }
}

}  // namespace
