// A child area related to its parent, end to end on both client drivers against the
// stand-in server on 127.0.0.1: whatever the child is asked first after its parent moved,
// key positions and key values included, it answers for the record its relation places
// it on, and it stands there afterwards, also when the server refused the change it had to
// send before it could follow.
#include "client/drivers/client_area.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/expr/memvar.h"
#include "tests/e2e/lock_peer_process.h"
#include "tests/e2e/server_tables_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using e2e::Call;
using e2e::kServerError;
using rt::Item;

constexpr int kParents = 9;

// CH, record by record: PID (the parent's ID), Q (the filters show Q = 1); V starts as
// PID * 10. PIDs 2, 5 and 7 have children the filters hide, PID 8 has none.
struct Child {
    int pid, q;
};
constexpr Child kChildren[] = {{6, 1}, {3, 1}, {1, 1}, {7, 0}, {4, 1}, {2, 0}, {5, 0}, {9, 1}};
constexpr int kChildCount = int(std::size(kChildren));

// PAR: ID, the record number.
kelsrv::Table Parents()
{
    kelsrv::Table t = e2e::Numbers("PAR", kParents);
    t.columns[0].name = "ID";
    return t;
}

// CH with the order PID (KELCDX: a tag of the table's bag).
kelsrv::Table Children(bool tags)
{
    kelsrv::Table t;
    t.name = "CH";
    t.columns = {{"PID", kel::ColumnType::Int32, 4, 0, {}},
                 {"Q", kel::ColumnType::Int32, 2, 0, {}},
                 {"V", kel::ColumnType::Int32, 6, 0, {}}};
    for (const Child& c : kChildren) {
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{"", c.pid}, kelsrv::Value{"", c.q}, kelsrv::Value{"", c.pid * 10}};
        t.records.push_back(std::move(rec));
    }
    t.orders = {{1, "PID", "PID", 0, nullptr}};
    t.orders[0].bag = tags ? "CH" : "";
    return t;
}

enum class Filter {
    None,
    Server,  // Q = 1, which the server evaluates
    Client,  // Q = ONE, a memory variable: the client evaluates it
};

// What the child of parent `id` should show under `f`: the record (0: none, the end of
// data), its key number and the key count.
struct Expected {
    int recno = 0, keyNo = 0, keyCount = 0;
};
Expected Expect(Filter f, int id)
{
    Expected e;
    for (int r = 1; r <= kChildCount; ++r) {
        const Child& c = kChildren[r - 1];
        if (f != Filter::None && c.q != 1)
            continue;
        ++e.keyCount;
        if (c.pid < id)
            ++e.keyNo;
        if (c.pid == id)
            e.recno = r;
    }
    e.keyNo = e.recno ? e.keyNo + 1 : 0;
    return e;
}

class RelationsE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<const char*> {
protected:
    bool Cdx() const { return std::string(GetParam()) == "KELCDX"; }

    // PAR and CH open shared (in the order given, on a server configured so), CH's order PID
    // controlling, CH related to PAR by ID.
    void Open(std::vector<const char*> tables = {"PAR", "CH"}, kelsrv::ServerConfig config = {})
    {
        config.tables = {Parents(), Children(Cdx())};
        StartWith(std::move(config));
        for (const char* table : tables) {
            Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text(table), Item::text(table),
                               Item::logical(true), Item::logical(false)});
            ASSERT_FALSE(Call("NETERR").asLogical());
        }
        Select("CH");
        Call(Cdx() ? "ORDSETFOCUS" : "ORDLISTADD", {Item::text("PID")});
        Select("PAR");
        Call("DBSETRELATION", {Item::text("CH"), rt::expr::blockFor("ID"), Item::text("ID")});
        ASSERT_TRUE(errors_.empty()) << errors_[0].description;
    }
    static void Select(const char* alias) { Call("DBSELECTAREA", {Item::text(alias)}); }
    static int64_t FieldOf(int n) { return Call("FIELDGET", {Item::integer(n)}).asLong(); }
    // The parent goes to `id`; the child waits to follow.
    static void MoveParent(int id)
    {
        Select("PAR");
        Call("DBGOTO", {Item::integer(id)});
        Select("CH");
    }
    // CH's filter, set again: the key positions it remembered are gone.
    static void SetFilter(Filter f)
    {
        Select("CH");
        if (f == Filter::None) {
            Call("DBCLEARFILTER");
            return;
        }
        const char* text = f == Filter::Server ? "Q = 1" : "Q = ONE";
        Call("DBSETFILTER", {rt::expr::blockFor(text), Item::text(text)});
        const uint32_t serverFilter = kel::AsClient(rt::db::currentArea())->areaFlags & kel::kAreaFlagServerFilter;
        EXPECT_EQ(serverFilter != 0, f == Filter::Server) << text;
    }
    // V of every record of CH, read by record number.
    static std::vector<int64_t> Values()
    {
        Select("CH");
        std::vector<int64_t> out;
        for (int r = 1; r <= kChildCount; ++r) {
            Call("DBGOTO", {Item::integer(r)});
            out.push_back(FieldOf(3));
        }
        return out;
    }
    static std::vector<int64_t> StartValues()
    {
        std::vector<int64_t> v;
        for (const Child& c : kChildren)
            v.push_back(c.pid * 10);
        return v;
    }
};

// The parent moves; in the child the first call is ORDKEYCOUNT(), ORDKEYNO() or ORDKEYVAL()
// (each one's remembered numbers forgotten by the filter set before the move). It answers
// for the record the relation gives, the child stands there (at the end of data when the
// filter hides the parent's child or there is none), and a write lands there.
TEST_P(RelationsE2E, KeyPositionsAskedFirstAnswerForTheRelatedRecord)
{
    Open();
    rt::memvarPut("ONE", Item::integer(1));
    std::vector<int64_t> values = StartValues();
    const int ids[] = {6, 4, 7, 8, 1, 9, 2, 6};
    for (const Filter f : {Filter::None, Filter::Server, Filter::Client}) {
        for (const char* first : {"ORDKEYCOUNT", "ORDKEYNO", "ORDKEYVAL"}) {
            for (const int id : ids) {
                SCOPED_TRACE(std::string(first) + " first, filter " + std::to_string(int(f)) + ", parent " +
                             std::to_string(id));
                SetFilter(f);
                MoveParent(id);
                const Expected want = Expect(f, id);
                const int64_t answer = Call(first).asLong();
                const std::string what = first;
                EXPECT_EQ(answer, what == "ORDKEYCOUNT" ? want.keyCount
                                  : what == "ORDKEYNO"  ? want.keyNo
                                  : want.recno          ? id
                                                        : 0);
                EXPECT_EQ(Call("RECNO").asLong(), want.recno ? want.recno : kChildCount + 1);
                EXPECT_EQ(Call("EOF").asLogical(), want.recno == 0);
                if (want.recno == 0)
                    continue;
                EXPECT_EQ(FieldOf(1), id);
                EXPECT_EQ(Call("ORDKEYNO").asLong(), want.keyNo);
                values[size_t(want.recno - 1)] += 1;
                Call("FIELDPUT", {Item::integer(3), Item::integer(int32_t(values[size_t(want.recno - 1)]))});
                Call("DBCOMMIT");
            }
        }
    }
    SetFilter(Filter::None);
    EXPECT_EQ(Values(), values);
    ExpectNoErrors();
}

// An error raised inside a method of the child (the server refuses the seek that makes it
// follow its parent) ends the program there: the error handler quits, which runs the
// log-out (the child, busy, stays open but detached; its parent is closed), then the
// runtime closes the remaining areas. The parent's close lets go of the detached child, and
// the child's own close, without touching the connection: the error stays the only one.
TEST_P(RelationsE2E, AnErrorInsideTheChildEndsTheSessionWithThatErrorAlone)
{
    Open({"CH", "PAR"}, e2e::Faulty(kelsrv::Fault::Refuse, kel::REQ_SEEK));
    std::vector<rt::ErrorObject> seen;
    size_t seenAfterLogout = 0;
    rt::setErrorHandler([&](rt::ErrorObject& e) {
        seen.push_back(e);
        if (seen.size() == 1) {
            Call("KELDISCONN");
            seenAfterLogout = seen.size();
        }
        return rt::kAnswerBreak;
    });
    MoveParent(3);
    Call("RECNO");  // the handler answers here, where a program would have ended
    rt::setErrorHandler([this](rt::ErrorObject& e) { return errors_.push_back(e), rt::kAnswerBreak; });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].subCode, kServerError);
    EXPECT_EQ(seenAfterLogout, 1u) << seen.back().description;
    EXPECT_EQ(server_->Seen().logoutClientIds.size(), 1u);
    rt::db::closeAllAreas();
    ExpectNoErrors();
}

struct Refusal {
    const char* name;
    uint16_t answer;  // the handler's first answer; it breaks after that
};

// The child stands on parent 3's child (record 2); another process holds that record's
// lock; the child's change made without a lock is refused when the parent moves to 4.
// The child follows its parent all the same: it shows parent 4's child (record 5), and a
// write lands there. The refused change is dropped, also when the handler retries first.
TEST_P(RelationsE2E, AChildWhoseChangeIsRefusedFollowsItsParent)
{
    const Refusal refusals[] = {
        {"break", rt::kAnswerBreak},
        {"default", rt::kAnswerDefault},
        {"retry", rt::kAnswerRetry},
    };
    for (const Refusal& how : refusals) {
        SCOPED_TRACE(how.name);
        Open();
        e2e::PeerProcess peer;
        ASSERT_NO_FATAL_FAILURE(peer.LogInAndUse(Hex(server_->Port()), GetParam(), "CH"));
        MoveParent(3);
        ASSERT_EQ(Call("RECNO").asLong(), 2);
        ASSERT_EQ(peer.Ask("dbrlock 2"), "T");
        Call("FIELDPUT", {Item::integer(3), Item::integer(999)});
        std::vector<rt::ErrorObject> refused;
        rt::setErrorHandler([&](rt::ErrorObject& e) {
            refused.push_back(e);
            if (how.answer == rt::kAnswerDefault)
                e.flags |= rt::kErrCanDefault;
            return refused.size() == 1 ? how.answer : rt::kAnswerBreak;
        });
        MoveParent(4);
        rt::setErrorHandler([this](rt::ErrorObject& e) { return errors_.push_back(e), rt::kAnswerBreak; });
        ASSERT_FALSE(refused.empty());
        for (const rt::ErrorObject& e : refused)
            EXPECT_EQ(e.subCode, kServerError);
        EXPECT_EQ(Call("RECNO").asLong(), 5);
        EXPECT_EQ(FieldOf(1), 4);
        EXPECT_EQ(FieldOf(3), 40);
        Call("FIELDPUT", {Item::integer(3), Item::integer(41)});
        Call("DBCOMMIT");
        MoveParent(5);
        EXPECT_EQ(Call("RECNO").asLong(), 7);
        EXPECT_EQ(peer.Ask("close"), "ok");
        std::vector<int64_t> want = StartValues();
        want[4] = 41;
        EXPECT_EQ(Values(), want);
        ExpectNoErrors();
        EndSession();
    }
}

// The child's V on the server, record by record, whatever the session knows.
std::vector<int64_t> StoredValues(const kelsrv::Server& server)
{
    std::vector<int64_t> out;
    const std::optional<kelsrv::Table> table = server.Stored("", "CH");
    for (const kelsrv::Record& r : table->records)
        out.push_back(r.values[2].integer);
    return out;
}

// The parent goes to 3, then to 4, and the server refuses the child's seek for 4 (the
// handler answers default or break): the child stands at the end of its data with FOUND()
// .F., and a write there lands nowhere. The next seek the server takes places it again.
TEST_P(RelationsE2E, AChildWhoseRelationSeekFailsStandsAtTheEnd)
{
    for (const uint16_t answer : {rt::kAnswerDefault, rt::kAnswerBreak}) {
        SCOPED_TRACE(answer);
        Open({"PAR", "CH"}, e2e::Faulty(kelsrv::Fault::Refuse, kel::REQ_SEEK, 2));
        MoveParent(3);
        ASSERT_EQ(Call("RECNO").asLong(), 2);
        ASSERT_TRUE(Call("FOUND").asLogical());
        errorAnswer_ = answer;
        MoveParent(4);
        EXPECT_TRUE(Call("EOF").asLogical());
        EXPECT_FALSE(Call("FOUND").asLogical());
        EXPECT_EQ(Call("RECNO").asLong(), kChildCount + 1);
        Call("FIELDPUT", {Item::integer(3), Item::integer(99)});
        Call("DBCOMMIT");
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subCode, kServerError);
        errors_.clear();
        errorAnswer_ = rt::kAnswerBreak;
        MoveParent(5);
        EXPECT_EQ(Call("RECNO").asLong(), 7);
        EXPECT_TRUE(Call("FOUND").asLogical());
        EXPECT_EQ(StoredValues(*server_), StartValues());
        ExpectNoErrors();
        EndSession();
    }
}

// Another program drops the child's order: the next relation seek is refused naming it, and
// the child stands at the end of its data with FOUND() .F.; a write there lands nowhere.
TEST_P(RelationsE2E, AChildWhoseOrderAnotherProgramDroppedStandsAtTheEnd)
{
    Open();
    MoveParent(3);
    ASSERT_EQ(Call("RECNO").asLong(), 2);
    ASSERT_TRUE(Call("FOUND").asLogical());
    e2e::PeerProcess peer;
    ASSERT_NO_FATAL_FAILURE(peer.LogInAndUse(Hex(server_->Port()), GetParam(), "CH"));
    if (!Cdx()) {
        ASSERT_EQ(peer.Ask(R"e(eval ORDLISTADD("PID"))e"), "NIL");
    }
    ASSERT_EQ(peer.Ask(R"e(eval ORDDESTROY("PID"))e"), "NIL");
    MoveParent(4);
    EXPECT_TRUE(Call("EOF").asLogical());
    EXPECT_FALSE(Call("FOUND").asLogical());
    EXPECT_EQ(Call("RECNO").asLong(), kChildCount + 1);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, kServerError);
    EXPECT_NE(errors_[0].description.find("PID"), std::string::npos) << errors_[0].description;
    errors_.clear();
    Call("FIELDPUT", {Item::integer(3), Item::integer(99)});
    Call("DBCOMMIT");
    errors_.clear();
    EXPECT_EQ(peer.Ask("close"), "ok");
    EXPECT_EQ(StoredValues(*server_), StartValues());
}

// A seek the server refuses finds nothing, whatever the seek before it found.
TEST_P(RelationsE2E, ASeekBrokenByAnErrorFindsNothing)
{
    for (const uint16_t answer : {rt::kAnswerDefault, rt::kAnswerBreak}) {
        SCOPED_TRACE(answer);
        Open({"PAR", "CH"}, e2e::Faulty(kelsrv::Fault::Refuse, kel::REQ_SEEK, 2));
        Select("CH");
        ASSERT_TRUE(Seek(Item::integer(3)));
        errorAnswer_ = answer;
        EXPECT_FALSE(Seek(Item::integer(4)));
        EXPECT_FALSE(Call("FOUND").asLogical());
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subCode, kServerError);
        errors_.clear();
        EndSession();
    }
}

// The connection ends in the middle of the answer to the child's relation seek, which the
// child's first field read after the parent's move made: that read gives no value of the
// record the child stood on but NIL and NET 1302, as every later use of the child does.
TEST_P(RelationsE2E, AFieldReadThatLosesTheConnectionFails)
{
    constexpr uint16_t kConnectionLost = 1301, kNotConnected = 1302;
    Open({"PAR", "CH"}, e2e::Faulty(kelsrv::Fault::CloseMidFrame, kel::REQ_SEEK, 2));
    MoveParent(3);
    ASSERT_EQ(FieldOf(1), 3);
    MoveParent(4);
    errorAnswer_ = rt::kAnswerDefault;
    for (const char* read : {"first", "second"}) {
        SCOPED_TRACE(read);
        EXPECT_TRUE(Call("FIELDGET", {Item::integer(1)}).isNil());
        ASSERT_FALSE(errors_.empty());
        EXPECT_EQ(errors_.back().subCode, kNotConnected);
        errors_.pop_back();
    }
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, kConnectionLost);
    errors_.clear();
}

// The child holds a change when its parent moves, and the child's flush fails for a reason
// other than a lock: a key of its second order that the client computes no longer
// evaluates (the key's memory variable holds a number), or the connection ends in the
// middle of the update's answer. The change lands on no record but the one the child stood
// on (when the server took the update before the answer was cut): not on the record the
// relation moves the child to, nor later, once the key evaluates again, where the program
// writes next.
TEST_P(RelationsE2E, AChildWhoseFlushFailsFollowsItsParentWithoutItsChange)
{
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "connection lost" : "key fails");
        Open({"PAR", "CH"},
             lost ? e2e::Faulty(kelsrv::Fault::CloseMidFrame, kel::REQ_UPDATE_RECORD, 1) : kelsrv::ServerConfig{});
        if (!lost) {
            Select("CH");
            rt::memvarPut("SUFFIX", Item::text("s"));
            Call("ORDCREATE", {Item::text("BYS"), Item::text("BYS"), Item::text("STR(V,6) + SUFFIX")});
            Call("ORDLISTADD", {Item::text(Cdx() ? "CH" : "PID")});
            Call("ORDSETFOCUS", {Item::text("PID")});
            ASSERT_TRUE(errors_.empty()) << errors_[0].description;
        }
        MoveParent(3);
        ASSERT_EQ(Call("RECNO").asLong(), 2);
        Call("FIELDPUT", {Item::integer(3), Item::integer(999)});
        rt::memvarPut("SUFFIX", Item::integer(1));
        errorAnswer_ = rt::kAnswerDefault;
        MoveParent(4);
        EXPECT_FALSE(errors_.empty());
        errors_.clear();
        errorAnswer_ = rt::kAnswerBreak;
        rt::memvarPut("SUFFIX", Item::text("s"));
        std::vector<int64_t> want = StartValues();
        if (lost) {
            want[1] = 999;
        } else {
            EXPECT_EQ(Call("RECNO").asLong(), 5);
            EXPECT_EQ(FieldOf(1), 4);
            EXPECT_EQ(FieldOf(3), 40);
            Call("DBCOMMIT");
            EXPECT_EQ(StoredValues(*server_), want);
            Call("FIELDPUT", {Item::integer(3), Item::integer(41)});
            Call("DBCOMMIT");
            want[4] = 41;
            ExpectNoErrors();
        }
        EXPECT_EQ(StoredValues(*server_), want);
        errors_.clear();
        EndSession();
    }
}

// The child's relation seek loses the connection inside a method that then leaves a request
// for the child's flush (the unlock, the skip): the method fails, and no request of it waits
// for a flush of the next session, where a KELCDX open flushes before its first move and
// the unlock's answer would be written into the ended call.
TEST_P(RelationsE2E, AMethodThatLosesTheConnectionLeavesNoRequestForTheNextSession)
{
    for (const char* method : {"DBRUNLOCK", "DBSKIP"}) {
        SCOPED_TRACE(method);
        Open({"PAR", "CH"}, e2e::Faulty(kelsrv::Fault::CloseMidFrame, kel::REQ_SEEK, 2));
        MoveParent(3);
        ASSERT_EQ(FieldOf(1), 3);
        MoveParent(4);
        errorAnswer_ = rt::kAnswerDefault;
        Call(method);
        ASSERT_FALSE(errors_.empty());
        EXPECT_EQ(errors_[0].subCode, 1301);
        EXPECT_EQ(kel::Session().pendingMove.code, 0);
        errors_.clear();
        errorAnswer_ = rt::kAnswerBreak;
        EndSession();
        Open();
        MoveParent(4);
        EXPECT_EQ(FieldOf(1), 4);
        ExpectNoErrors();
        EndSession();
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, RelationsE2E, ::testing::Values("KELNTX", "KELCDX"));

}  // namespace
