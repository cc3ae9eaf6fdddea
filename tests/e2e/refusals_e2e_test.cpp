// Requests the server refuses without performing them, and areas a lost connection
// detached, end to end on both client drivers against the stand-in server on 127.0.0.1:
// after a refusal the area answers as the server holds it (controlling order, scopes,
// orders, SET DELETED), under a handler that breaks and one that grants "default" alike;
// a program that logs in again closes the areas it lost without an error.
#include "platform/runtime/db/rdd.h"
#include "tests/e2e/server_tables_fixture.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace {

using e2e::Call;
using e2e::kServerError;
using kelsrv::Fault;
using rt::Item;
using namespace kel;

// NUMS: N holds the record number, M = 10 - N, T the text "t<N>"; the orders BYN on N and
// BYM on M (KELNTX: bags of their own; KELCDX: tags of the table's bag).
kelsrv::Table Nums(bool tags)
{
    kelsrv::Table t;
    t.name = "NUMS";
    t.columns = {{"N", ColumnType::Int32, 3, 0, {}},
                 {"M", ColumnType::Int32, 3, 0, {}},
                 {"T", ColumnType::Character, 10, 0, {}}};
    t.orders = {{1, "BYN", "N", 0, nullptr}, {2, "BYM", "M", 1, nullptr}};
    for (kelsrv::Order& o : t.orders)
        o.bag = tags ? "NUMS" : "";
    for (int r = 1; r <= 9; ++r) {
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{"", r}, kelsrv::Value{"", 10 - r}, kelsrv::Value{"t" + std::to_string(r)}};
        rec.deleted = r == 2;
        t.records.push_back(std::move(rec));
    }
    return t;
}

const std::vector<int> kNatural = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<int> kByM = {9, 8, 7, 6, 5, 4, 3, 2, 1};

using Run = e2e::DriverAnswer;

class RefusalsE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<Run> {
protected:
    bool Cdx() const { return std::string(GetParam().driver) == "KELCDX"; }

    // The server refuses the nth request of `code` since it started.
    void StartRefusing(uint16_t code, unsigned nth)
    {
        kelsrv::ServerConfig config = e2e::Faulty(Fault::Refuse, code, nth);
        config.tables = {Nums(Cdx())};
        StartWith(std::move(config));
    }
    // Opens NUMS with BYN controlling (one REQ_SET_ORDER on either driver) and BYM open.
    void Open()
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam().driver), Item::text("NUMS"), Item(),
                           Item::logical(true), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
        if (Cdx()) {
            Call("ORDSETFOCUS", {Item::text("BYN")});
        } else {
            Call("ORDLISTADD", {Item::text("BYN")});
            Call("ORDLISTADD", {Item::text("BYM")});
        }
        Call("DBGOTOP");
        ASSERT_EQ(Call("INDEXORD").asLong(), 1);
        ASSERT_TRUE(errors_.empty()) << errors_[0].description;
        errorAnswer_ = GetParam().answer;
    }
    // The one error raised is the server's refusal.
    void ExpectRefusedOnce()
    {
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subCode, kServerError);
        errors_.clear();
    }
    static std::string Trim(std::string s) { return s.erase(s.find_last_not_of(' ') + 1); }
    static std::string Focus() { return Trim(Call("ORDSETFOCUS").asText()); }
    static std::string Key() { return Trim(Call("ORDKEY").asText()); }
    static std::vector<int> Walk()
    {
        std::vector<int> out;
        for (Call("DBGOTOP"); !Call("EOF").asLogical() && out.size() < 20; Call("DBSKIP", {Item::integer(1)}))
            out.push_back(int(Call("RECNO").asLong()));
        return out;
    }
    // orderCreate on the current area (KELNTX: a bag of its own; KELCDX: a tag of the
    // table's bag): the method's result.
    rt::db::Result Create(const char* name, const char* key)
    {
        rt::db::Area* a = rt::db::currentArea();
        Item keyExpr = Item::text(key);
        rt::db::OrderCreateInfo info{nullptr, Cdx() ? nullptr : name, Cdx() ? name : nullptr, false, nullptr, &keyExpr};
        return a->table->orderCreate(a, &info);
    }
    // Opens the order (KELCDX: the table's bag) and makes it controlling.
    void FocusOn(const char* name)
    {
        Call("ORDLISTADD", {Item::text(Cdx() ? "NUMS" : name)});
        Call("ORDSETFOCUS", {Item::text(name)});
    }
};

// The next REQ_SET_ORDER after the open is refused.
TEST_P(RefusalsE2E, RefusedFocusChangeKeepsTheServersOrder)
{
    StartRefusing(REQ_SET_ORDER, 2);
    Open();
    Call("ORDSETFOCUS", {Item::text("BYM")});
    ExpectRefusedOnce();
    EXPECT_EQ(Focus(), "BYN");
    EXPECT_EQ(Key(), "N");
    EXPECT_EQ(Call("INDEXORD").asLong(), 1);
    EXPECT_TRUE(Call("DBSEEK", {Item::integer(3)}).asLogical());
    EXPECT_EQ(Call("RECNO").asLong(), 3);
    EXPECT_EQ(Walk(), kNatural);
    // The server takes the change the next time.
    Call("ORDSETFOCUS", {Item::text("BYM")});
    EXPECT_EQ(Focus(), "BYM");
    EXPECT_EQ(Walk(), kByM);
    EXPECT_TRUE(errors_.empty());
}

TEST_P(RefusalsE2E, RefusedScopeIsNotReported)
{
    StartRefusing(REQ_SCOPE_ITEMS, 1);
    Open();
    Call("ORDSCOPE", {Item::integer(0), Item::integer(5)});
    ExpectRefusedOnce();
    EXPECT_TRUE(Call("ORDSCOPE", {Item::integer(0)}).isNil());
    EXPECT_EQ(Walk(), kNatural);
    Call("ORDSCOPE", {Item::integer(0), Item::integer(5)});
    EXPECT_EQ(Call("ORDSCOPE", {Item::integer(0)}).asLong(), 5);
    EXPECT_EQ(Walk(), (std::vector<int>{5, 6, 7, 8, 9}));
    EXPECT_TRUE(errors_.empty());
}

TEST_P(RefusalsE2E, RefusedScopeClearKeepsTheScope)
{
    StartRefusing(REQ_SCOPE_ITEMS, 2);
    Open();
    Call("ORDSCOPE", {Item::integer(0), Item::integer(5)});
    Call("ORDSCOPE", {Item::integer(0), Item()});
    ExpectRefusedOnce();
    EXPECT_EQ(Call("ORDSCOPE", {Item::integer(0)}).asLong(), 5);
    EXPECT_EQ(Walk(), (std::vector<int>{5, 6, 7, 8, 9}));
}

// A scope of BYM while BYN controls: BYM controls for the moment, then BYN is given back;
// that last REQ_SET_ORDER is refused and the server stays in BYM, scoped.
TEST_P(RefusalsE2E, RefusedGiveBackOfTheControllingOrder)
{
    StartRefusing(REQ_SET_ORDER, 3);
    Open();
    Call("DBORDERINFO", {Item::integer(rt::db::kOrdScopeTop), Item(), Item::text("BYM"), Item::integer(3)});
    ExpectRefusedOnce();
    EXPECT_EQ(Focus(), "BYM");
    EXPECT_EQ(Key(), "M");
    EXPECT_EQ(Call("ORDSCOPE", {Item::integer(0)}).asLong(), 3);
    EXPECT_EQ(Walk(), (std::vector<int>{7, 6, 5, 4, 3, 2, 1}));
}

TEST_P(RefusalsE2E, RefusedSetDeletedIsSentAgainByTheNextMove)
{
    StartRefusing(REQ_SET_DELETED, 1);
    Open();
    rt::setSet(rt::Set::Deleted, Item::logical(true));
    Call("DBGOTOP");  // sends the mode first: refused, the move goes on
    ExpectRefusedOnce();
    EXPECT_EQ(Walk(), (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), 8);
    EXPECT_FALSE(Call("DBSEEK", {Item::integer(2)}).asLogical());
    EXPECT_TRUE(errors_.empty());
    rt::setSet(rt::Set::Deleted, Item::logical(false));
}

// BYM again with another key: the drop of the old BYM is refused, so nothing is created
// and the old order stays, the one and only BYM.
TEST_P(RefusalsE2E, RefusedDropBeforeARecreationEndsIt)
{
    StartRefusing(REQ_DROP_ORDER, 1);
    Open();
    EXPECT_NE(Create("BYM", "N"), rt::db::kSuccess);
    ExpectRefusedOnce();  // no creation request followed
    EXPECT_EQ(Focus(), "");
    FocusOn("BYM");
    EXPECT_EQ(Key(), "M");
    EXPECT_EQ(Walk(), kByM);
    EXPECT_TRUE(errors_.empty());
}

// A key the server does not evaluate: the client fills its key column, and the server
// refuses the end of the fill. The creation fails; the server still runs in natural order.
TEST_P(RefusalsE2E, RefusedEndOfTheKeyColumnFill)
{
    StartRefusing(REQ_KEY_COLUMN_DONE, 1);
    Open();
    EXPECT_NE(Create("BYT", "UPPER(T)"), rt::db::kSuccess);
    ExpectRefusedOnce();
    EXPECT_EQ(Focus(), "");
    EXPECT_EQ(Call("INDEXORD").asLong(), 0);
    EXPECT_EQ(Walk(), kNatural);
}

// A key column too wide for the area's key space: the client takes the created order back
// with a drop, which the server refuses.
TEST_P(RefusalsE2E, RefusedTakeBackOfACreatedOrderFails)
{
    StartRefusing(REQ_DROP_ORDER, 1);
    Session().avgIdx = 0;  // key space: 3 bytes for each order
    Open();
    EXPECT_NE(Create("WIDE", "T+T+T+T+T+T+T"), rt::db::kSuccess);
    ASSERT_EQ(errors_.size(), 2u);  // the refused drop, then the key space
    EXPECT_EQ(errors_[0].subCode, kServerError);
    EXPECT_EQ(errors_[1].subCode, 1253);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RefusalsE2E,
                         ::testing::Values(Run{"KELNTX", rt::kAnswerBreak}, Run{"KELNTX", rt::kAnswerDefault},
                                           Run{"KELCDX", rt::kAnswerBreak}, Run{"KELCDX", rt::kAnswerDefault}),
                         e2e::DriverAnswerName);

// WALK: N the record number, NAME "r<N>", NOTES an empty memo; six records.
kelsrv::Table Walk()
{
    kelsrv::Table t;
    t.name = "WALK";
    t.columns = {{"N", ColumnType::Int32, 3, 0, {}},
                 {"NAME", ColumnType::Character, 10, 0, {}},
                 {"NOTES", ColumnType::Memo, 10, 0, {}}};
    for (int r = 1; r <= 6; ++r)
        t.records.push_back(
            {{kelsrv::Value{"", r}, kelsrv::Value{"r" + std::to_string(r)}, kelsrv::Value{}}, false, {}});
    return t;
}

// The server refuses one request; the error handler grants a retry of the first error and
// answers every later one with break. The retry the server takes is a success.
class RetriedRefusalE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The server refuses the nth request of `code`; WALK is open shared.
    void StartRefusing(uint16_t code, unsigned nth)
    {
        kelsrv::ServerConfig config = e2e::Faulty(Fault::Refuse, code, nth);
        config.tables = {Walk()};
        StartWith(std::move(config));
        Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text("WALK"), Item(), Item::logical(true),
                           Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
        ASSERT_TRUE(errors_.empty());
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e);
            if (errors_.size() > 1)
                return rt::kAnswerBreak;
            if (inHandler_)
                inHandler_();
            e.flags |= rt::kErrCanRetry;
            return rt::kAnswerRetry;
        });
    }
    // The one error raised is the server's refusal, which the retry got past.
    void ExpectRetriedOnce()
    {
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subCode, kServerError);
    }
    // The server's records of WALK.
    std::vector<kelsrv::Record> Stored() const { return server_->Stored("", "WALK")->records; }
    std::vector<std::string> StoredNames() const
    {
        std::vector<std::string> out;
        for (const kelsrv::Record& r : Stored())
            out.push_back(r.values[1].text);
        return out;
    }
    static void PutName(const std::string& name) { Call("FIELDPUT", {Item::integer(2), Item::text(name)}); }
    static std::string Name() { return Call("FIELDGET", {Item::integer(2)}).asText(); }

    std::function<void()> inHandler_;  // what the handler does before its retry
};

// The third skip carries record 3's change and is refused; the handler's retry lands it.
// The loop goes through each record once.
TEST_P(RetriedRefusalE2E, ASkipLoopChangesEachRecordOnce)
{
    StartRefusing(REQ_SKIP, 3);
    std::vector<int> visited;
    for (Call("DBGOTOP"); !Eof() && visited.size() < 12; Call("DBSKIP", {Item::integer(1)})) {
        visited.push_back(Recno());
        PutName(rt::trimRight(Name()) + "+");
    }
    ExpectRetriedOnce();
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"r1+", "r2+", "r3+", "r4+", "r5+", "r6+"}));
}

// The handler moves another area before its retry; the retry sends the update all the same.
TEST_P(RetriedRefusalE2E, ACommitRetriedKeepsTheChange)
{
    StartRefusing(REQ_UPDATE_RECORD, 1);
    Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text("WALK"), Item::text("OTHER"),
                       Item::logical(true), Item::logical(false)});
    Call("DBSELECTAREA", {Item::integer(1)});
    inHandler_ = [] {
        Call("DBSELECTAREA", {Item::text("OTHER")});
        Call("DBGOTO", {Item::integer(5)});
        Call("DBSELECTAREA", {Item::integer(1)});
    };
    Call("DBGOTO", {Item::integer(2)});
    PutName("two");
    rt::db::Area* a = rt::db::currentArea();
    EXPECT_EQ(a->table->flush(a), rt::db::kSuccess);
    ExpectRetriedOnce();
    EXPECT_EQ(Recno(), 2);
    EXPECT_EQ(rt::trimRight(Name()), "two");
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"r1", "two", "r3", "r4", "r5", "r6"}));
}

// Record 1's change rides on the append, which the server refuses once: the retry appends,
// and the program's write lands in the new record.
TEST_P(RetriedRefusalE2E, AnAppendRetriedTakesTheNewRecord)
{
    StartRefusing(REQ_APPEND, 1);
    Call("DBGOTOP");
    PutName("one");
    Call("DBAPPEND");
    ExpectRetriedOnce();
    EXPECT_FALSE(Call("NETERR").asLogical());
    EXPECT_EQ(Recno(), 7);
    PutName("new");
    Call("DBCOMMIT");
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"one", "r2", "r3", "r4", "r5", "r6", "new"}));
    EXPECT_EQ(errors_.size(), 1u);
}

// Record 1's change with a memo rides on the append; the memo's write is refused once (in
// place of its final answer, or of the go-ahead for its second piece), then written again.
TEST_P(RetriedRefusalE2E, AnAppendWhoseMemoWriteIsRetried)
{
    for (const size_t length : {size_t(40), size_t(9000)}) {
        SCOPED_TRACE(length);
        StartRefusing(REQ_WRITE_MEMO, 1);
        const std::string notes(length, 'm');
        Call("DBGOTOP");
        PutName("one");
        Call("FIELDPUT", {Item::integer(3), Item::text(notes)});
        Call("DBAPPEND");
        ExpectRetriedOnce();
        EXPECT_FALSE(Call("NETERR").asLogical());
        EXPECT_EQ(Recno(), 7);
        EXPECT_EQ(StoredNames().size(), 7u);
        EXPECT_EQ(StoredNames()[0], "one");
        EXPECT_EQ(Stored()[0].values[2].text, notes);
        rt::db::closeAllAreas();
        kel::Disconnect(false);
        errors_.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, RetriedRefusalE2E, ::testing::Values("KELNTX", "KELCDX"));

// One driver at a time, without a chosen refusal.
class PerDriverE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<const char*> {};

// A filter on the area, the connection ends in the middle of a skip's answer inside a
// skip loop, the program logs in again and closes its areas: nothing of the lost area
// reaches the new session, and nothing is raised.
TEST_P(PerDriverE2E, ALostAreaClosesWithoutTalkingToTheNewSession)
{
    kelsrv::ServerConfig config = e2e::Faulty(Fault::CloseMidFrame, REQ_SKIP, 1);
    config.tables = {Nums(std::string(GetParam()) == "KELCDX")};
    StartWith(std::move(config));
    Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text("NUMS"), Item(), Item::logical(true),
                       Item::logical(false)});
    ASSERT_FALSE(Call("NETERR").asLogical());
    Call("DBSETFILTER", {Item::block([](std::span<Item>) { return Item::logical(true); }), Item::text("N > 0")});
    Call("DBGOTOP");
    ASSERT_TRUE(errors_.empty());
    errorAnswer_ = rt::kAnswerDefault;
    size_t skips = 0;
    while (errors_.empty() && skips++ < 20)
        Call("DBSKIP", {Item::integer(1)});
    ASSERT_FALSE(errors_.empty()) << "the lost connection raised nothing";
    errors_.clear();

    ASSERT_NO_FATAL_FAILURE(LogIn());
    errorAnswer_ = rt::kAnswerBreak;
    Call("DBCLOSEAREA");
    EXPECT_TRUE(errors_.empty()) << errors_[0].description << " " << errors_[0].operation;
    EXPECT_EQ(server_->Seen().logins.size(), 2u);
}

// A go-bottom answered done with the end-of-data code, but without the end-of-data flag
// and without a record, after a go-to that filled the record cache: an error, and the
// area shows no record of the cache as the bottom.
TEST_P(PerDriverE2E, EndOfDataCodeWithoutTheFlagOrARecordIsAnError)
{
    kelsrv::ServerConfig config;
    config.tables = {Nums(std::string(GetParam()) == "KELCDX")};
    config.handlers[REQ_GO_BOTTOM] = [](const kelsrv::Request&) {
        kelsrv::Bytes a(kHeaderSize + 4, 0);  // blocks at byte 16, none; the value 10
        PutU16(a.data() + 2, RSP_END_OF_DATA);
        PutU16(a.data() + 8, ResponseFlags::Done);
        PutU32(a.data() + kHeaderSize, 10);
        return a;
    };
    StartWith(std::move(config));
    Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text("NUMS"), Item(), Item::logical(true),
                       Item::logical(false)});
    ASSERT_FALSE(Call("NETERR").asLogical());
    Call("DBGOTO", {Item::integer(5)});
    ASSERT_EQ(Call("FIELDGET", {Item::integer(1)}).asLong(), 5);
    ASSERT_TRUE(errors_.empty());
    errorAnswer_ = rt::kAnswerDefault;
    Call("DBGOBOTTOM");
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1254);
    const int64_t n = Call("FIELDGET", {Item::integer(1)}).asLong();
    EXPECT_TRUE(Call("EOF").asLogical() || n == Call("RECNO").asLong()) << n;
}

INSTANTIATE_TEST_SUITE_P(Drivers, PerDriverE2E, ::testing::Values("KELNTX", "KELCDX"));

}  // namespace
