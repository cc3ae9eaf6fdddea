// Remembered key counts and numbers, and records read ahead, against what the stand-in
// server on 127.0.0.1 holds now, on both client drivers: after another area of the table
// or another program changed it, after the value a filter reads changed, after a child
// record a parent's filter reads changed.
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/expr/memvar.h"
#include "tests/e2e/lock_peer_process.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using e2e::Call;
using rt::Item;

constexpr const char* kGoods = "SHOP\\GOODS";

// GOODS: ID, NAME and NOTES (the columns the other program writes are the second and the
// third), `records` records named "b<ID>", and the order BYNAME on NAME.
kelsrv::Table Goods(bool tags, int records)
{
    kelsrv::Table t;
    t.owner = "SHOP";
    t.name = "GOODS";
    t.columns = {{"ID", kel::ColumnType::Int32, 6, 0, {}},
                 {"NAME", kel::ColumnType::Character, 10, 0, {}},
                 {"NOTES", kel::ColumnType::Memo, 10, 0, {}}};
    t.orders = {{1, "BYNAME", "NAME", 1, nullptr}};
    t.orders[0].bag = tags ? "GOODS" : "";
    for (int r = 1; r <= records; ++r) {
        kelsrv::Record rec;
        rec.values.resize(3);
        rec.values[0].integer = r;
        char name[16];
        std::snprintf(name, sizeof name, "b%02d", r);
        rec.values[1].text = name;
        t.records.push_back(std::move(rec));
    }
    return t;
}

// PAR (ID 1 to 8) and CH, the record of each parent by number, OK on five of them.
kelsrv::Table Parents()
{
    kelsrv::Table t = e2e::Numbers("PAR", 8);
    t.owner = "SHOP";
    t.columns[0].name = "ID";
    return t;
}

kelsrv::Table Children()
{
    kelsrv::Table t;
    t.owner = "SHOP";
    t.name = "CH";
    t.columns = {{"OK", kel::ColumnType::Logical, 1, 0, {}}};
    for (int r = 1; r <= 8; ++r) {
        kelsrv::Record rec;
        rec.values.resize(1);
        rec.values[0].logical = r != 2 && r != 4 && r != 6;
        t.records.push_back(std::move(rec));
    }
    return t;
}

class RememberedKeysE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<const char*> {
protected:
    bool Cdx() const { return std::string(GetParam()) == "KELCDX"; }

    void Open(const char* path, const char* alias)
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text(path), Item::text(alias),
                           Item::logical(true), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical()) << alias;
    }
    // BYNAME in control of the selected area of GOODS, at its top.
    void FocusNames()
    {
        Call("ORDLISTADD", {Item::text(Cdx() ? "GOODS" : "BYNAME")});
        Call("ORDSETFOCUS", {Item::text("BYNAME")});
        Call("DBGOTOP");
    }
    // Another program with GOODS open.
    void StartPeer() { peer_.LogInAndUse(Hex(server_->Port()), GetParam(), kGoods); }
    // The other program appends a record of this name and commits it.
    void PeerAppends(const std::string& name)
    {
        for (const std::string& command : std::vector<std::string>{"append", "put " + name, "commit", "unlock"})
            ASSERT_EQ(peer_.Ask(command), "ok") << command;
    }
    static void Select(const char* alias) { Call("DBSELECTAREA", {Item::text(alias)}); }
    static long KeyCount() { return Call("ORDKEYCOUNT").asLong(); }
    static long KeyNo() { return Call("ORDKEYNO").asLong(); }
    static std::string Name() { return rt::trimRight(Call("FIELDGET", {Item::integer(2)}).asText()); }

    e2e::PeerProcess peer_;
};

// Another area of the table appends a record and commits: this area's count and key
// number are those of the table as it is now.
TEST_P(RememberedKeysE2E, AnotherAreaOfTheTableAppends)
{
    Start(0, {Goods(Cdx(), 10)});
    Open(kGoods, "ONE");
    FocusNames();
    ASSERT_EQ(KeyCount(), 10);
    Open(kGoods, "TWO");
    Call("DBAPPEND");
    Call("FIELDPUT", {Item::integer(2), Item::text("a00")});  // sorts first
    Call("DBCOMMIT");
    Select("ONE");
    Call("DBGOTOP");
    EXPECT_EQ(Recno(), 11);
    EXPECT_EQ(KeyCount(), 11);
    Call("DBGOBOTTOM");
    EXPECT_EQ(KeyNo(), 11);
    EXPECT_EQ(KeyCount(), 11);
    ExpectNoErrors();
}

// A change committed through one area empties the records the other areas of the table
// read ahead: a skip onto the changed record shows it changed, and the key number of the
// record a skip reaches counts the record the other area appended before it.
TEST_P(RememberedKeysE2E, AnotherAreasChangeIsNotReadFromTheRecordsReadAhead)
{
    Start(0, {Goods(Cdx(), 10)});
    Open(kGoods, "ONE");
    Open(kGoods, "TWO");
    FocusNames();
    Call("DBSKIP", {Item::integer(1)});  // reads records 2 and 3 ahead
    ASSERT_EQ(Recno(), 2);
    ASSERT_EQ(KeyNo(), 2);
    Select("ONE");
    Call("DBGOTO", {Item::integer(3)});
    Call("FIELDPUT", {Item::integer(2), Item::text("b02x")});  // stays third
    Call("DBCOMMIT");
    Call("DBAPPEND");
    Call("FIELDPUT", {Item::integer(2), Item::text("a00")});  // first
    Call("DBCOMMIT");
    Select("TWO");
    Call("DBSKIP", {Item::integer(1)});
    EXPECT_EQ(Recno(), 3);
    EXPECT_EQ(Name(), "b02x");
    EXPECT_EQ(KeyNo(), 4);
    EXPECT_EQ(KeyCount(), 11);
    ExpectNoErrors();
}

// Another program appends; each of these calls makes the area ask the server again.
TEST_P(RememberedKeysE2E, EveryPositionRequestLockAndFlushForgetsTheCount)
{
    struct Case {
        const char* call;
        std::function<void()> run;
    } cases[] = {
        {"DBGOTOP()", [] { Call("DBGOTOP"); }},
        {"DBGOBOTTOM()", [] { Call("DBGOBOTTOM"); }},
        {"DBGOTO(RECNO())", [] { Call("DBGOTO", {Item::integer(Recno())}); }},
        {"DBSEEK(\"b05\")", [] { Seek(Item::text("b05")); }},
        {"DBSKIP(0)", [] { Call("DBSKIP", {Item::integer(0)}); }},
        {"DBCOMMIT()", [] { Call("DBCOMMIT"); }},
        {"FLOCK()", [] { Call("FLOCK"), Call("DBUNLOCK"); }},
        {"RLOCK()", [] { Call("RLOCK"), Call("DBUNLOCK"); }},
        {"ORDSETFOCUS(\"BYNAME\")", [] { Call("ORDSETFOCUS", {Item::text("BYNAME")}); }},
        {"DBCLEARFILTER()", [] { Call("DBCLEARFILTER"); }},
    };
    Start(0, {Goods(Cdx(), 10)});
    StartPeer();
    Open(kGoods, "ONE");
    FocusNames();
    ASSERT_EQ(KeyCount(), 10);
    long count = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        PeerAppends("c");
        ++count;
        c.run();
        EXPECT_EQ(KeyCount(), count);
        Call("DBGOBOTTOM");  // the other program's records sort last
        EXPECT_EQ(KeyNo(), count);
        Call("DBGOTO", {Item::integer(5)});
        EXPECT_EQ(KeyNo(), 5);
        EXPECT_EQ(KeyCount(), count);  // remembered for the next call
    }
    ExpectNoErrors();
}

// A skip carries the key number it started from, whether the records read ahead or the
// server served it, and keeps the count; another program's append shows at the next
// absolute move.
TEST_P(RememberedKeysE2E, ASkipCarriesTheKeyNumberAndAnAbsoluteMoveCountsAnew)
{
    Start(0, {Goods(Cdx(), 10)});
    StartPeer();
    Open(kGoods, "ONE");
    FocusNames();
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "under a client filter" : "without a filter");
        if (filtered)
            Call("DBSETFILTER", {rt::expr::blockFor(".T.")});
        Call("DBGOTO", {Item::integer(5)});  // reads that record alone
        const long keyNo = KeyNo(), count = KeyCount();
        ASSERT_EQ(keyNo, filtered ? 6 : 5);
        PeerAppends("a");  // sorts first
        Call("DBSKIP", {Item::integer(1)});
        EXPECT_EQ(Recno(), 6);
        EXPECT_EQ(KeyNo(), keyNo + 1);
        EXPECT_EQ(KeyCount(), count);
        Call("DBSKIP", {Item::integer(-1)});
        EXPECT_EQ(KeyNo(), keyNo);
        Call("DBGOTO", {Item::integer(Recno())});
        EXPECT_EQ(KeyNo(), keyNo + 1);
        EXPECT_EQ(KeyCount(), count + 1);
    }
    ExpectNoErrors();
}

// A browse under a filter on a memory variable shows the key number at every record: the
// scan asks the server for no more than the same scan without the key numbers.
TEST_P(RememberedKeysE2E, AScanShowingTheKeyNumberUnderAClientFilterAsksNothingMore)
{
    const std::string log = ::testing::TempDir() + "remembered_keys_" + std::to_string(::getpid()) + ".log";
    std::remove(log.c_str());
    kelsrv::ServerConfig config;
    config.tables = {Goods(Cdx(), 300)};
    config.logPath = log;
    StartWith(std::move(config));
    const auto frames = [&log] {
        std::ifstream in(log);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    };
    Open(kGoods, "ONE");
    rt::memvarPut("LIM", Item::integer(100));
    Call("DBSETFILTER", {rt::expr::blockFor("ID > LIM")});
    for (const bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "BYNAME" : "natural order");
        if (ordered)
            FocusNames();
        const auto start = frames();
        long shown = 0;
        for (Call("DBGOTOP"); !Eof(); Call("DBSKIP", {Item::integer(1)}))
            ++shown;
        const auto scan = frames() - start;
        long keyNo = 0;
        for (Call("DBGOTOP"); !Eof(); Call("DBSKIP", {Item::integer(1)}))
            ASSERT_EQ(KeyNo(), ++keyNo) << "record " << Recno();
        EXPECT_EQ(keyNo, 200);
        EXPECT_EQ(shown, 200);
        EXPECT_EQ(frames() - start - scan, scan);
    }
    ExpectNoErrors();
    std::remove(log.c_str());
}

// A filter only the application evaluates reads a memory variable: once it shows other
// records, the area counts them after its next move.
TEST_P(RememberedKeysE2E, AFilterOnAMemoryVariableThatChanges)
{
    Start(0, {Goods(Cdx(), 30)});
    Open(kGoods, "ONE");
    for (const bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "BYNAME" : "natural order");
        if (ordered)
            FocusNames();
        rt::memvarPut("Q", Item::integer(10));
        Call("DBSETFILTER", {rt::expr::blockFor("ID <= Q")});
        Call("DBGOTOP");
        ASSERT_EQ(KeyCount(), 10);
        rt::memvarPut("Q", Item::integer(20));
        EXPECT_EQ(Forward().size(), 20u);
        Call("DBGOTOP");
        EXPECT_EQ(KeyCount(), 20);
        Call("DBGOBOTTOM");
        EXPECT_EQ(KeyNo(), 20);
        rt::memvarPut("Q", Item::integer(5));
        Call("DBGOBOTTOM");
        EXPECT_EQ(Recno(), 5);
        EXPECT_EQ(KeyNo(), 5);
        EXPECT_EQ(KeyCount(), 5);
        Call("DBCLEARFILTER");
    }
    ExpectNoErrors();
}

// A parent's filter reads its child's field: a child record changes, and the parent counts
// the parents it shows now after its next move.
TEST_P(RememberedKeysE2E, AParentFilterOnAChildField)
{
    Start(0, {Parents(), Children()});
    Open("SHOP\\CH", "CH");
    Open("SHOP\\PAR", "PAR");
    Call("DBSETRELATION", {Item::text("CH"), rt::expr::blockFor("ID"), Item::text("ID")});
    Call("DBSETFILTER", {rt::expr::blockFor("CH->OK"), Item::text("CH->OK")});
    Call("DBGOTOP");
    ASSERT_EQ(KeyCount(), 5);
    Select("CH");
    Call("DBGOTO", {Item::integer(4)});
    Call("FIELDPUT", {Item::integer(1), Item::logical(true)});
    Call("DBCOMMIT");
    Select("PAR");
    Call("DBGOTOP");
    EXPECT_EQ(KeyCount(), 6);
    EXPECT_EQ(Forward(), (std::vector<int>{1, 3, 4, 5, 7, 8}));
    ExpectNoErrors();
}

INSTANTIATE_TEST_SUITE_P(Drivers, RememberedKeysE2E, ::testing::Values("KELNTX", "KELCDX"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
