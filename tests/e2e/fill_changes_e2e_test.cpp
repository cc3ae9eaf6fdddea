// Changes by this program while another program (lock_peer<line>, a process of its own)
// fills the key column of an order on UPPER(NAME). The filler is stopped between its read
// of a record and its write of that record's key; this program renames or deletes the
// record under a lock meanwhile, and appends one. A fresh program then finds every record
// by its key as it is now, and the order walks in key order.
#include "platform/runtime/expr/expr.h"
#include "server/store/table_orders.h"
#include "tests/e2e/hex_port.h"
#include "tests/e2e/lock_peer_process.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

using e2e::Call;
using rt::Item;

constexpr int kRecords = 30000;

std::string Numbered(const char* form, int r)
{
    char text[16];
    std::snprintf(text, sizeof text, form, r);
    return text;
}

// NAMES: NAME "name00001" ... in record order.
kelsrv::Table Names()
{
    kelsrv::Table t;
    t.name = "NAMES";
    t.columns = {{"NAME", kel::ColumnType::Character, 10, 0, {}}};
    for (int r = 1; r <= kRecords; ++r) {
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{Numbered("name%05d", r)}};
        t.records.push_back(std::move(rec));
    }
    return t;
}

// The first record whose key in the unfinished order OU is still blank: the fill, which
// walks in record order, has read it at most. 0 while there is no such order.
int FirstUnfilled(const kelsrv::Table& t)
{
    for (const kelsrv::Order& o : t.orders) {
        if (o.name != "OU" || o.dropped || o.keys || o.keyColumnId == 0)
            continue;
        const size_t slot = t.keyColumns.at(kelsrv::KeyColumnPlace(t, o.keyColumnId)).slot;
        for (size_t r = 0; r < t.records.size(); ++r) {
            if (t.records[r].keyValues.at(slot).text.find_first_not_of(' ') == std::string::npos)
                return int(r + 1);
        }
        return int(t.records.size() + 1);
    }
    return 0;
}

class FillChangesE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<const char*> {
protected:
    void Open(const char* alias)
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text("NAMES"), Item::text(alias),
                           Item::logical(true), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical()) << alias;
    }
    // Lets the filler run until it has passed record `from`, then stops it: it holds the
    // record it read last, the first unfilled one or (when its write of that one was on its
    // way) the next. That first unfilled record.
    int StopFillerAfter(int from)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        filler_.Resume();
        while (FirstUnfilled(*server_->Stored("", "NAMES")) <= from && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        filler_.Pause();
        const int held = FirstUnfilled(*server_->Stored("", "NAMES"));
        EXPECT_GT(held, from) << "the fill never got there";
        EXPECT_LT(held, kRecords - 1) << "the fill ended before the filler could be stopped";
        return held;
    }
    // Changes record r under its lock, committed.
    void Locked(int r, const std::function<void()>& change)
    {
        Call("DBGOTO", {Item::integer(r)});
        ASSERT_TRUE(Call("RLOCK").asLogical()) << r;
        change();
        Call("DBCOMMIT");
        Call("DBUNLOCK");
    }
    static void PutName(const std::string& name) { Call("FIELDPUT", {Item::integer(1), Item::text(name)}); }
    // The fresh program's answer to a seek of `key` in OU: the record number, the key there
    // and DELETED().
    std::string Found(e2e::PeerProcess& fresh, const std::string& key)
    {
        if (fresh.Ask("eval DBSEEK(\"" + key + "\")") != "T")
            return "not found";
        return fresh.Ask("eval RECNO()") + " " + fresh.Ask("eval ORDKEYVAL()") + " " + fresh.Ask("eval DELETED()");
    }

    e2e::PeerProcess filler_;
};

TEST_P(FillChangesE2E, ChangesMadeWhileTheFillerHoldsARecordKeepTheirKeys)
{
    Start(0, {Names()});
    Open("CHANGER");  // before the order exists: its first change learns it
    ASSERT_NO_FATAL_FAILURE(filler_.LogInAndUse(Hex(server_->Port()), GetParam(), "NAMES"));
    filler_.Pause();
    filler_.Send("ordcreate OU UPPER(NAME)");

    const int renamed = StopFillerAfter(100);
    for (int r : {renamed, renamed + 1})
        Locked(r, [r] { PutName(Numbered("fresh%05d", r)); });
    const int deleted = StopFillerAfter(renamed + 1000);
    for (int r : {deleted, deleted + 1})
        Locked(r, [] { Call("DBDELETE"); });
    Call("DBAPPEND");
    PutName("added");
    Call("DBCOMMIT");
    Call("DBUNLOCK");
    ExpectNoErrors();
    filler_.Resume();
    std::string created = "timeout";
    for (int i = 0; i < 6 && created == "timeout"; ++i)
        created = filler_.Read();
    ASSERT_EQ(created, "ok");

    e2e::PeerProcess fresh;
    ASSERT_NO_FATAL_FAILURE(fresh.LogInAndUse(Hex(server_->Port()), GetParam(), "NAMES"));
    ASSERT_EQ(fresh.Ask("eval ORDLISTADD(\"OU\")"), "NIL");
    fresh.Ask("eval ORDSETFOCUS(\"OU\")");
    ASSERT_EQ(fresh.Ask("eval ORDSETFOCUS()"), "OU");
    for (int r : {renamed, renamed + 1})
        EXPECT_EQ(Found(fresh, Numbered("FRESH%05d", r)), std::to_string(r) + Numbered(" FRESH%05d F", r));
    for (int r : {deleted, deleted + 1})
        EXPECT_EQ(Found(fresh, Numbered("NAME%05d", r)), std::to_string(r) + Numbered(" NAME%05d T", r));
    EXPECT_EQ(Found(fresh, "ADDED"), std::to_string(kRecords + 1) + " ADDED F");

    // Every record once, its key that of its name, in key order.
    Open("LATE");
    Call("ORDLISTADD", {Item::text("OU")});
    Call("ORDSETFOCUS", {Item::text("OU")});
    int walked = 0;
    std::string last;
    for (Call("DBGOTOP"); !Eof() && walked <= kRecords + 1; Call("DBSKIP", {Item::integer(1)}), ++walked) {
        const std::string key = Call("ORDKEYVAL").asText();
        ASSERT_EQ(key, rt::expr::evaluate("UPPER(NAME)").asText()) << Recno();
        ASSERT_LE(last, key) << Recno();
        last = key;
    }
    EXPECT_EQ(walked, kRecords + 1);
    ExpectNoErrors();
}

INSTANTIATE_TEST_SUITE_P(Drivers, FillChangesE2E, ::testing::Values("KELNTX", "KELCDX"));

}  // namespace
