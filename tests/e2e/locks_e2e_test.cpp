// Locks end to end: this process and other client processes (lock_peer), each with its
// own connection to the stand-in server on 127.0.0.1, contend for the record and file
// locks of one table on both drivers. Each lock goes to one client only, and a client
// that ends lets its locks go.
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfuncs.h"
#include "tests/e2e/lock_peer_process.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Call;
using e2e::PeerProcess;
using rt::Item;

constexpr int kRecords = 8;
constexpr int kManyLocks = 20000;  // more record numbers than one answer holds (16 379)

kelsrv::Table Accounts()
{
    kelsrv::Table t;
    t.name = "ACCOUNTS";
    t.columns = {{"ID", kel::ColumnType::Int32, 9, 0, {}},
                 {"OWNER", kel::ColumnType::Character, 10, 0, {}},
                 {"NOTES", kel::ColumnType::Memo, 10, 0, {}}};
    for (int r = 1; r <= kRecords; ++r) {
        kelsrv::Record rec;
        rec.values.resize(3);
        rec.values[0].integer = r;
        rec.values[1].text = "owner " + std::to_string(r);
        t.records.push_back(std::move(rec));
    }
    return t;
}

class LocksE2E : public e2e::ServerTablesTest {
protected:
    void Start()
    {
        ServerTablesTest::Start(0, {Accounts(), e2e::Numbers("BIG", kManyLocks)});
        port_ = Hex(server_->Port());
    }
    std::unique_ptr<PeerProcess> Peer(const std::string& driver)
    {
        auto p = std::make_unique<PeerProcess>();
        EXPECT_EQ(p->Ask("login " + port_), "0");
        EXPECT_EQ(p->Ask("use " + driver + " ACCOUNTS"), "T");
        return p;
    }
    void Use(const std::string& driver)
    {
        ASSERT_TRUE(rt::db::useArea(true, driver.c_str(), "ACCOUNTS", "", true, false));
    }
    static bool RLockOf(int n) { return Call("DBRLOCK", {Item::longNum(n)}).asLogical(); }
    static bool FLock() { return Call("FLOCK").asLogical(); }
    static bool HoldsFileLock() { return Call("DBINFO", {Item::integer(20)}).asLogical(); }
    static std::vector<long> LockList()
    {
        std::vector<long> out;
        const Item list = Call("DBRLOCKLIST");
        for (const Item& r : list.elements())
            out.push_back(long(r.asLong()));
        return out;
    }
    // Until `f` holds, as the server sees a connection end a moment after it drops.
    template <typename F>
    static bool Eventually(F f)
    {
        for (int i = 0; i < 250; ++i) {
            if (f())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string port_;
};

TEST_F(LocksE2E, RecordAndFileLocksGoToOneClientAtATime)
{
    Start();
    for (const std::string driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        Use(driver);
        auto b = Peer(driver);
        auto c = Peer(driver);
        // Record 3 goes to the first that asks.
        EXPECT_EQ(b->Ask("dbrlock 3"), "T");
        EXPECT_EQ(c->Ask("dbrlock 3"), "F");
        EXPECT_FALSE(RLockOf(3));
        Call("DBGOTO", {Item::longNum(4)});
        EXPECT_TRUE(Call("RLOCK").asLogical());
        EXPECT_EQ(b->Ask("dbrlock 4"), "F");
        EXPECT_EQ(c->Ask("flock"), "F");  // others hold record locks
        EXPECT_EQ(b->Ask("runlock 3"), "ok");
        EXPECT_EQ(c->Ask("dbrlock 3"), "T");
        EXPECT_FALSE(RLockOf(3));
        EXPECT_EQ(LockList(), std::vector<long>{4});
        EXPECT_EQ(c->Ask("list"), "3");
        EXPECT_EQ(b->Ask("list"), "");
#if KEL_RT_SLOTS == 100
        // Another's lock is named, this client's own is not; asking takes nothing.
        EXPECT_EQ(Call("DBRECORDINFO", {Item::integer(10), Item::longNum(3), Item::integer(2)})
                      .asText()
                      .rfind("KelSession", 0),
                  0u);
        EXPECT_TRUE(Call("DBRECORDINFO", {Item::integer(10), Item::longNum(4), Item::integer(2)}).isNil());
        EXPECT_EQ(LockList(), std::vector<long>{4});
        EXPECT_EQ(c->Ask("list"), "3");
#endif
        // The file lock: only while nobody else holds a lock, and then alone.
        Call("DBUNLOCK");
        EXPECT_EQ(c->Ask("unlock"), "ok");
        EXPECT_EQ(b->Ask("flock"), "T");
        EXPECT_EQ(b->Ask("isflock"), "T");
        EXPECT_FALSE(FLock());
        EXPECT_FALSE(HoldsFileLock());
        EXPECT_EQ(c->Ask("dbrlock 5"), "F");
        EXPECT_FALSE(RLockOf(2));
        EXPECT_EQ(b->Ask("unlock"), "ok");
        EXPECT_TRUE(FLock());
        EXPECT_TRUE(HoldsFileLock());
        // A record lock beside it keeps the file lock.
        EXPECT_TRUE(RLockOf(6));
        EXPECT_TRUE(HoldsFileLock());
        EXPECT_EQ(c->Ask("dbrlock 7"), "F");
        Call("DBUNLOCK");
        EXPECT_FALSE(HoldsFileLock());
        EXPECT_EQ(c->Ask("dbrlock 7"), "T");
        EXPECT_TRUE(errors_.empty());
        Call("DBCLOSEAREA");
    }
}

TEST_F(LocksE2E, ClientsAskingAtOnceGetOneGrant)
{
    Start();
    for (const std::string driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        std::vector<std::unique_ptr<PeerProcess>> peers;
        for (int i = 0; i < 3; ++i)
            peers.push_back(Peer(driver));
        for (const char* command : {"dbrlock 2", "flock"}) {
            for (auto& p : peers)
                p->Send(command);
            int granted = 0;
            for (auto& p : peers)
                granted += p->Read() == "T";
            EXPECT_EQ(granted, 1) << command;
            for (auto& p : peers)
                EXPECT_EQ(p->Ask("unlock"), "ok");
        }
    }
}

TEST_F(LocksE2E, AClientThatEndsLetsItsLocksGo)
{
    Start();
    for (const std::string driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        Use(driver);
        auto b = Peer(driver);
        auto c = Peer(driver);
        EXPECT_EQ(b->Ask("flock"), "T");
        EXPECT_FALSE(FLock());
        b->Kill();
        EXPECT_TRUE(Eventually([] { return FLock(); }));
        Call("DBUNLOCK");
        EXPECT_EQ(c->Ask("dbrlock 2"), "T");
        EXPECT_EQ(c->Ask("dbrlock 5"), "T");
        EXPECT_FALSE(RLockOf(2));
        c->Quit();
        EXPECT_TRUE(Eventually([] { return RLockOf(2); }));
        EXPECT_TRUE(RLockOf(5));
        EXPECT_EQ(LockList(), (std::vector<long>{2, 5}));
        Call("DBCLOSEAREA");
    }
}

// Another client holds record 3 (or the file) and has written to it. This client's write
// of that record, whichever request carries it, is refused: the error reaches the
// application under a breaking and a default-granting handler alike, the area shows the
// server's record, and no later flush sends the refused change. Records nobody else holds
// take writes as ever.
TEST_F(LocksE2E, AWriteToARecordAnotherClientHoldsIsRefused)
{
    Start();
    const struct {
        const char* edit;
        const char* flush;
    } writes[] = {{"put B-222", "commit"}, {"memo B's note", "commit"}, {"delete", "commit"},
                  {"put B-222", "goto 4"}, {"put B-222", "skip 1"},     {"put B-222", "unlock"},
                  {"put B-222", "append"}, {"memo B's note", "goto 4"}};
    for (const std::string driver : {"KELNTX", "KELCDX"}) {
        for (const bool file : {false, true}) {
            for (const char* handler : {"break", "default"}) {
                SCOPED_TRACE(driver + (file ? " file lock, " : " record lock, ") + handler);
                Use(driver);
                auto b = Peer(driver);
                EXPECT_EQ(b->Ask(std::string("handler ") + handler), "ok");
                Call("DBGOTO", {Item::longNum(3)});
                ASSERT_TRUE(file ? FLock() : RLockOf(3));
                Call("FIELDPUT", {Item::integer(2), Item::text("A-111")});
                Call("FIELDPUT", {Item::integer(3), Item::text("A's note")});
                Call("DBCOMMIT");
                EXPECT_EQ(b->Ask("goto 3"), "3");
                EXPECT_EQ(b->Ask(file ? "flock" : "dbrlock 3"), "F");
                const std::string held = "A-111|A's note|F|3";
                EXPECT_EQ(b->Ask("get"), held);
                for (const auto& w : writes) {
                    SCOPED_TRACE(std::string(w.edit) + ", then " + w.flush);
                    EXPECT_EQ(b->Ask(w.edit), "ok");
                    EXPECT_EQ(b->Ask(w.flush), "error 1401");
                    EXPECT_EQ(b->Ask("get"), held);
                    EXPECT_EQ(b->Ask("commit"), "ok");
                }
                // Nothing of it reached the server; this client still holds its lock.
                Call("DBGOTO", {Item::longNum(3)});
                EXPECT_EQ(rt::trimRight(Call("FIELDGET", {Item::integer(2)}).asText()), "A-111");
                EXPECT_EQ(Call("FIELDGET", {Item::integer(3)}).asText(), "A's note");
                EXPECT_FALSE(Call("DELETED").asLogical());
                EXPECT_EQ(Call("RECCOUNT").asLong(), kRecords);
                if (file) {
                    EXPECT_TRUE(HoldsFileLock());
                } else {
                    EXPECT_EQ(LockList(), std::vector<long>{3});
                }
                if (!file) {  // a record nobody holds takes the write
                    EXPECT_EQ(b->Ask("goto 5"), "5");
                    EXPECT_EQ(b->Ask("put B-555"), "ok");
                    EXPECT_EQ(b->Ask("commit"), "ok");
                    Call("DBGOTO", {Item::longNum(5)});
                    EXPECT_EQ(rt::trimRight(Call("FIELDGET", {Item::integer(2)}).asText()), "B-555");
                }
                // Let go: a flush of B's sends nothing refused before, and B's next write lands.
                Call("DBUNLOCK");
                EXPECT_EQ(b->Ask("goto 3"), "3");
                EXPECT_EQ(b->Ask("commit"), "ok");
                Call("DBGOTO", {Item::longNum(3)});
                EXPECT_EQ(rt::trimRight(Call("FIELDGET", {Item::integer(2)}).asText()), "A-111");
                EXPECT_EQ(b->Ask("put B-333"), "ok");
                EXPECT_EQ(b->Ask("commit"), "ok");
                Call("DBGOTO", {Item::longNum(3)});
                EXPECT_EQ(rt::trimRight(Call("FIELDGET", {Item::integer(2)}).asText()), "B-333");
                EXPECT_TRUE(errors_.empty());
                Call("DBCLOSEAREA");
            }
        }
    }
}

// A client-filled order is created while another client holds a record lock: its key
// column is no change of the record.
TEST_F(LocksE2E, AnOrderIsCreatedWhileAnotherClientHoldsARecord)
{
    Start();
    for (const std::string driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        Use(driver);
        auto b = Peer(driver);
        EXPECT_EQ(b->Ask("dbrlock 2"), "T");
        const bool cdx = driver == "KELCDX";
        Call("ORDCREATE",
             {cdx ? Item() : Item::text("BYLOWN"), cdx ? Item::text("BYLOWC") : Item(), Item::text("LOWER(OWNER)")});
        EXPECT_TRUE(errors_.empty());
        Call("DBGOTOP");
        EXPECT_EQ(Call("RECNO").asLong(), 1);
        Call("DBCLOSEAREA");
    }
}

// More record locks than one lock-list answer holds: the list is refused with an error the
// application sees, never given short; the record-lock test then names nobody rather than
// take this client's own lock for another's.
TEST_F(LocksE2E, ALockListLongerThanOneAnswerIsRefused)
{
    Start();
    for (const uint16_t answer : {rt::kAnswerBreak, rt::kAnswerDefault}) {
        SCOPED_TRACE(answer);
        errorAnswer_ = answer;
        ASSERT_TRUE(rt::db::useArea(true, "KELNTX", "BIG", "", true, false));
        for (int r = 1; r <= kManyLocks; ++r)
            ASSERT_TRUE(RLockOf(r)) << r;
        errors_.clear();
        const Item list = Call("DBRLOCKLIST");
        EXPECT_TRUE(!list.isArray() || list.elements().empty());
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subCode, 1401);
        EXPECT_NE(errors_[0].description.find("Lock list longer than one answer"), std::string::npos);
#if KEL_RT_SLOTS == 100
        errors_.clear();
        EXPECT_TRUE(Call("DBRECORDINFO", {Item::integer(10), Item::longNum(kManyLocks), Item::integer(2)}).isNil());
        EXPECT_EQ(errors_.size(), 1u);
#endif
        // Down to as many as one answer holds: the whole list.
        for (int r = 16380; r <= kManyLocks; ++r)
            Call("DBRUNLOCK", {Item::longNum(r)});
        errors_.clear();
        const std::vector<long> whole = LockList();
        EXPECT_EQ(whole.size(), 16379u);
        EXPECT_EQ(whole.empty() ? 0 : whole.back(), 16379);
        EXPECT_TRUE(errors_.empty());
        Call("DBCLOSEAREA");
    }
}

}  // namespace
