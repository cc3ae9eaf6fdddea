// Orders one program creates and drops while other programs (lock_peer<line>, or this one)
// have the table open, on both client drivers: a change by any program keeps every live
// order right, an area's writes land whatever was dropped since it opened, and a move in an
// order another program dropped is refused with the order's name.
#include "client/session/session_state.h"
#include "platform/runtime/expr/expr.h"
#include "tests/e2e/lock_peer_process.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using e2e::Call;
using rt::Item;

constexpr const char* kStaff = "SHOP\\STAFF";

// STAFF: PID (10 times the number of records from it to the end: 50, 40, ... in five
// records), NAME ("name<n>") and NOTES (the columns the other program writes are the second
// and the third), and the order CP on PID.
kelsrv::Table Staff(bool tags, int records)
{
    kelsrv::Table t;
    t.owner = "SHOP";
    t.name = "STAFF";
    t.columns = {{"PID", kel::ColumnType::Int32, 6, 0, {}},
                 {"NAME", kel::ColumnType::Character, 10, 0, {}},
                 {"NOTES", kel::ColumnType::Memo, 10, 0, {}}};
    t.orders = {{1, "CP", "PID", 0, nullptr}};
    t.orders[0].bag = tags ? "STAFF" : "";
    for (int r = 1; r <= records; ++r) {
        kelsrv::Record rec;
        rec.values.resize(3);
        rec.values[0].integer = 10 * (records + 1 - r);
        char name[16];
        std::snprintf(name, sizeof name, "name%03d", r);
        rec.values[1].text = name;
        t.records.push_back(std::move(rec));
    }
    return t;
}

class SharedOrdersE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<const char*> {
protected:
    bool Cdx() const { return std::string(GetParam()) == "KELCDX"; }

    void Open(const char* alias)
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text(kStaff), Item::text(alias),
                           Item::logical(true), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical()) << alias;
    }
    // Opens the order of this name (single-order bag or tag of a bag of that name, or CP of
    // the table's own bag) and puts it in control.
    void Focus(const std::string& order)
    {
        if (!Cdx() || order != "CP")
            Call("ORDLISTADD", {Item::text(order)});
        Call("ORDSETFOCUS", {Item::text(order)});
    }
    // Another program, logged in, with STAFF open.
    void StartPeer() { peer_.LogInAndUse(Hex(server_->Port()), GetParam(), kStaff); }
    std::string PeerEval(const std::string& expression) { return peer_.Ask("eval " + expression); }
    static Item Eval(const char* expression) { return rt::expr::evaluate(expression); }
    static void Put(int column, Item value) { Call("FIELDPUT", {Item::integer(column), std::move(value)}); }
    // The keys of the order in control, top to end, as `key` gives them.
    static std::vector<std::string> Keys(const char* key)
    {
        std::vector<std::string> keys;
        for (Call("DBGOTOP"); !Eof() && keys.size() < 1000; Call("DBSKIP", {Item::integer(1)}))
            keys.push_back(Eval(key).asText());
        return keys;
    }
    // One error was raised, and it names the order; the errors are cleared.
    bool RaisedNaming(const std::string& order)
    {
        const bool one = errors_.size() == 1 &&
                         errors_[0].description.find("Order " + order + " no longer exists") != std::string::npos;
        for (const rt::ErrorObject& e : errors_)
            if (!one)
                ADD_FAILURE() << "raised: " << e.description;
        errors_.clear();
        return one;
    }

    e2e::PeerProcess peer_;
};

// A program that opened the table before another one created two orders on expressions
// changes a record under a lock and appends one: both orders hold their keys, for the
// program that made them and for a program that opens the table afterwards.
TEST_P(SharedOrdersE2E, AChangeByAProgramThatOpenedBeforeAnOrderWasMadeKeepsItsKeys)
{
    Start(0, {Staff(Cdx(), 200)});
    Open("EARLY");
    StartPeer();
    ASSERT_EQ(PeerEval(R"e(ORDCREATE("OU", "OU", "UPPER(NAME)"))e"), "NIL");
    ASSERT_EQ(PeerEval(R"e(ORDCREATE("OV", "OV", "STR(PID)+NAME"))e"), "NIL");
    ASSERT_EQ(PeerEval(R"e(ORDLISTADD("OU"))e"), "NIL");

    Call("DBGOTO", {Item::integer(5)});
    ASSERT_TRUE(Call("RLOCK").asLogical());
    Put(2, Item::text("zzzz"));
    Call("DBCOMMIT");
    Call("DBUNLOCK");
    Call("DBAPPEND");
    Put(2, Item::text("mmmm"));
    Put(1, Item::integer(999));
    Call("DBCOMMIT");
    ExpectNoErrors();
    // The area's list holds the orders it learned where the server's list of the area has them.
    Focus("OV");
    Call("DBGOTOP");
    EXPECT_EQ(Recno(), 200);
    ExpectNoErrors();

    EXPECT_EQ(PeerEval(R"e(ORDSETFOCUS("OU"))e"), "OV");
    EXPECT_EQ(PeerEval(R"e(DBSEEK("ZZZZ"))e"), "T");
    EXPECT_EQ(PeerEval("RECNO()"), "5");
    EXPECT_EQ(PeerEval("ORDKEYVAL()"), "ZZZZ");
    EXPECT_EQ(PeerEval(R"e(DBSEEK("MMMM"))e"), "T");
    EXPECT_EQ(PeerEval("RECNO()"), "201");
    EXPECT_EQ(PeerEval(R"e(ORDSETFOCUS("OV"))e"), "OU");
    EXPECT_EQ(PeerEval("DBGOTO(201)"), "NIL");
    EXPECT_EQ(PeerEval("ORDKEYVAL() == STR(PID)+NAME"), "T");
    EXPECT_EQ(PeerEval("DBGOTO(5)"), "NIL");
    EXPECT_EQ(PeerEval("ORDKEYVAL() == STR(PID)+NAME"), "T");
    EXPECT_EQ(PeerEval("DBSEEK(STR(PID)+NAME)"), "T");

    Open("LATE");
    Focus("OU");
    const std::vector<std::string> upper = Keys("UPPER(NAME)");
    ASSERT_EQ(upper.size(), 201u);
    EXPECT_TRUE(std::is_sorted(upper.begin(), upper.end()));
    EXPECT_EQ(rt::trimRight(upper.back()), "ZZZZ");
    Focus("OV");
    const std::vector<std::string> byPid = Keys("STR(PID)+NAME");
    ASSERT_EQ(byPid.size(), 201u);
    EXPECT_TRUE(std::is_sorted(byPid.begin(), byPid.end()));
    ExpectNoErrors();
}

// Another program creates orders whose keys fill more than this area's key space: the area
// cannot learn them, and its change is refused and dropped, so that the area moves on. An
// order it then creates would stand at another place in its list than in the server's, so
// the creation is refused too, and the area's focus and walks stay right.
TEST_P(SharedOrdersE2E, AnAreaThatCouldNotLearnTheTablesOrdersCreatesNone)
{
    constexpr uint16_t kOrdersExceeded = 1027, kInternalLimit = 1253;
    Start(0, {Staff(Cdx(), 5)});
    const uint16_t avgIdx = std::exchange(kel::Session().avgIdx, uint16_t(10));  // 260 bytes of keys
    Open("SMALL");
    kel::Session().avgIdx = avgIdx;
    StartPeer();
    for (const char* name : {"L1", "L2"}) {
        ASSERT_EQ(
            PeerEval(std::string("ORDCREATE(\"") + name + "\", \"" + name + "\", \"STR(PID,6)+REPLICATE('x',200)\")"),
            "NIL");
    }
    Call("DBGOTO", {Item::integer(2)});
    ASSERT_TRUE(Call("RLOCK").asLogical());
    Put(2, Item::text("changed"));
    Call("DBCOMMIT");
    Call("DBUNLOCK");
    ASSERT_EQ(errors_.size(), 1u);  // the area has no room for the new orders' keys
    EXPECT_EQ(errors_[0].subCode, kInternalLimit);
    errors_.clear();
    EXPECT_EQ(rt::trimRight(Call("FIELDGET", {Item::integer(2)}).asText()), "name002");  // dropped
    ExpectNoErrors();

    Call("ORDCREATE", {Item::text("BYN"), Item::text("BYN"), Item::text("NAME")});
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, kOrdersExceeded);
    errors_.clear();
    Focus("CP");
    EXPECT_EQ(Keys("LTRIM(STR(PID))"), (std::vector<std::string>{"10", "20", "30", "40", "50"}));
    ExpectNoErrors();
}

// An area holds an order whose key column the client fills; another program drops it and
// then creates and drops more such orders than the server once remembered: the area's
// changes still land.
TEST_P(SharedOrdersE2E, AnAreaWritesWhateverWasDroppedSinceItOpened)
{
    Start(0, {Staff(Cdx(), 3)});
    Open("MAKER");
    Call("ORDCREATE", {Item::text("LOW"), Item::text("LOW"), Item::text("LOWER(NAME)")});
    StartPeer();  // knows LOW's key column, and sends it with its changes
    Call("ORDDESTROY", {Item::text("LOW"), Item::text("LOW")});
    for (int n = 0; n < 1030; ++n) {
        const std::string name = "T" + std::to_string(n);
        Call("ORDCREATE", {Item::text(name), Item::text(name), Item::text("UPPER(NAME)")});
        Call("ORDDESTROY", {Item::text(name), Item::text(name)});
    }
    ExpectNoErrors();

    ASSERT_EQ(peer_.Ask("goto 2"), "2");
    ASSERT_EQ(peer_.Ask("put fresh"), "ok");
    ASSERT_EQ(peer_.Ask("commit"), "ok");
    EXPECT_EQ(peer_.Ask("get"), "fresh||F|2");
    Call("DBGOTO", {Item::integer(2)});
    EXPECT_EQ(rt::trimRight(Call("FIELDGET", {Item::integer(2)}).asText()), "fresh");
    ExpectNoErrors();
}

// Another program drops the order in control of this area: the next move, seek and key
// position in it raise one error that names it, the area's changes land, a go-to still reads
// its record, and natural order works again.
TEST_P(SharedOrdersE2E, AMoveInAnOrderAnotherProgramDroppedRaisesAnErrorNamingIt)
{
    Start(0, {Staff(Cdx(), 5)});
    Open("HOLDER");
    Focus("CP");
    Call("DBGOTOP");
    ASSERT_EQ(Recno(), 5);
    StartPeer();
    if (!Cdx()) {
        ASSERT_EQ(PeerEval(R"e(ORDLISTADD("CP"))e"), "NIL");
    }
    ASSERT_EQ(PeerEval(R"e(ORDDESTROY("CP"))e"), "NIL");

    Call("DBGOTOP");
    EXPECT_TRUE(RaisedNaming("CP"));
    Call("DBSKIP", {Item::integer(1)});
    EXPECT_TRUE(RaisedNaming("CP"));
    Call("ORDKEYNO");
    EXPECT_TRUE(RaisedNaming("CP"));
    Seek(Item::integer(30));
    EXPECT_TRUE(RaisedNaming("CP"));
    EXPECT_EQ(Call("ORDSETFOCUS").asText(), "CP");

    Call("DBGOTO", {Item::integer(3)});
    ASSERT_EQ(Recno(), 3);
    ExpectNoErrors();
    Put(2, Item::text("kept"));
    Call("DBSKIP", {Item::integer(1)});  // the change rides on the skip, which is refused
    EXPECT_TRUE(RaisedNaming("CP"));
    EXPECT_EQ(peer_.Ask("goto 3"), "3");
    EXPECT_EQ(peer_.Ask("get"), "kept||F|3");

    Call("ORDSETFOCUS", {Item::integer(0)});
    Call("DBGOTOP");
    EXPECT_EQ(Recno(), 1);
    ExpectNoErrors();
}

// A record appended under a file lock, in an order another program dropped, rides on the
// next skip as a new record; the skip is refused, and the error handler's retry of it
// appends no second record.
TEST_P(SharedOrdersE2E, ARetriedSkipInADroppedOrderAppendsItsRecordOnce)
{
    Start(0, {Staff(Cdx(), 5)});
    Open("HOLDER");
    Focus("CP");
    Call("DBGOTOP");
    ASSERT_TRUE(Call("FLOCK").asLogical());
    StartPeer();
    if (!Cdx()) {
        ASSERT_EQ(PeerEval(R"e(ORDLISTADD("CP"))e"), "NIL");
    }
    ASSERT_EQ(PeerEval(R"e(ORDDESTROY("CP"))e"), "NIL");
    rt::setErrorHandler([this](rt::ErrorObject& e) {
        errors_.push_back(e);
        if (errors_.size() > 1)
            return rt::kAnswerBreak;
        e.flags |= rt::kErrCanRetry;
        return rt::kAnswerRetry;
    });

    Call("DBAPPEND");
    Put(2, Item::text("added"));
    Call("DBSKIP", {Item::integer(1)});
    ASSERT_EQ(errors_.size(), 2u);  // the refusal, and again after the retry
    EXPECT_NE(errors_[1].description.find("Order CP no longer exists"), std::string::npos);
    const std::vector<kelsrv::Record> stored = server_->Stored("SHOP", "STAFF")->records;
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_EQ(stored[5].values[1].text, "added");
}

INSTANTIATE_TEST_SUITE_P(Drivers, SharedOrdersE2E, ::testing::Values("KELNTX", "KELCDX"));

}  // namespace
