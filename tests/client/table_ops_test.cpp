// Operations on whole server tables: the pack, zap, drop, exists and rename frames byte
// by byte, the refusals that send nothing, and what an area knows after pack and zap.
#include "client/session/session_state.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <string>
#include <vector>

using namespace clienttest;
using rt::Item;

namespace {

// Joins the parts in the order given, so an empty list yields an empty Bytes and each part keeps
// its own byte order.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Owner, table and the two (empty) path qualifiers, then the request's own names.
Bytes Names(const std::string& owner, const std::string& table, std::initializer_list<std::string> more = {})
{
    // Each extra name is appended after the two empty qualifiers. For example, Names("SALES",
    // "CUSTOMER", {"CUSTN", ""}) yields six texts, and the index name sits in the fifth.
    Bytes b = Cat({TextBytes(owner), TextBytes(table), TextBytes(""), TextBytes("")});
    for (const std::string& s : more)
        b = Cat({b, TextBytes(s)});
    return b;
}

// A request without an area; the client id is 7.
Bytes NamesRequest(uint16_t code, uint16_t p2, const Bytes& payload)
{
    // Only the request code and the sixth header word vary between callers. The rename test passes
    // 1 there, and every other request passes 0.
    return HeaderFrame({code, 7, 0xFFFF, 0, 0, p2, 0}, payload);
}

Item Text(const char* s) { return Item::text(s); }

// Six records come from Numbers(6), and the ones at index 1 and 4 are marked deleted. After a
// pack, the pack test therefore reads field 1 as 1, then 3 after one skip.
kelsrv::Table Customer()
{
    kelsrv::Table t = Numbers(6);
    t.owner = "SALES";
    t.name = "CUSTOMER";
    t.records[1].deleted = true;
    t.records[4].deleted = true;
    t.orders = {{1, "CUSTN", "N", 0, nullptr}};
    return t;
}

class TableOps : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        // Each test starts with both tables served, CUSTOMER and a three-record Numbers table, so
        // no test depends on another's drops or renames.
        Serve({Customer(), Numbers(3)});
    }
    Item Call(const char* name, std::vector<Item> args)
    {
        // A missing function records a test failure and yields an empty Item rather than calling
        // through a null pointer.
        rt::Function fn = rt::findFunction(name);
        EXPECT_NE(fn, nullptr) << name;
        return fn ? rt::call(fn, args) : Item();
    }
    bool CallLogical(const char* name, std::vector<Item> args) { return Call(name, std::move(args)).asLogical(); }
    // The requests the peer received from index `from` on.
    std::vector<Bytes> RequestsFrom(size_t from)
    {
        std::vector<Bytes> all = Requests();
        // `from` must not exceed the number of requests already sent; callers pass a
        // RequestCount() taken earlier in the same test.
        return std::vector<Bytes>(all.begin() + std::ptrdiff_t(from), all.end());
    }
    // A handler that answers "default" and, as an application's handler may, permits it.
    void ErrorsAnswerDefault()
    {
        // Every error is recorded before the handler widens its flags to allow a default answer.
        // The tests then check that such an answer still does not turn into success.
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e);
            e.flags |= rt::kErrCanDefault;
            return rt::kAnswerDefault;
        });
    }
};

TEST_F(TableOps, DropSendsTheNamesAndReadsTheResultWord)
{
    // The ".DBF" extension never reaches the wire. The second drop fails because the table is
    // gone, yet it still sends its request, and a nil name sends empty owner and table texts.
    EXPECT_TRUE(CallLogical("DBDROP", {Text("SALES\\CUSTOMER.DBF"), Item(), Text("KELNTX")}));
    EXPECT_FALSE(CallLogical("DBDROP", {Text("SALES\\CUSTOMER"), Item(), Text("KELCDX")}));  // gone
    EXPECT_FALSE(CallLogical("DBDROP", {Item(), Item(), Text("KELNTX")}));
    EXPECT_EQ(Requests(), (std::vector<Bytes>{NamesRequest(kel::REQ_DROP_TABLE, 0, Names("SALES", "CUSTOMER")),
                                              NamesRequest(kel::REQ_DROP_TABLE, 0, Names("SALES", "CUSTOMER")),
                                              NamesRequest(kel::REQ_DROP_TABLE, 0, Names("", ""))}));
    EXPECT_TRUE(errors_.empty());
}

// The drop and rename requests act on tables: given an index name they touch no table.
TEST_F(TableOps, DropOrRenameOfAnIndexNameTouchesNoTable)
{
    // Given an index name, the call returns false before any frame is built, so the request count
    // stays 0.
    EXPECT_FALSE(CallLogical("DBDROP", {Text("SALES\\CUSTOMER"), Text("CUSTN.NTX"), Text("KELNTX")}));
#if KEL_RT_SLOTS == 100
    // Renaming is only compiled in when KEL_RT_SLOTS is 100, and so are its checks here.
    EXPECT_FALSE(
        CallLogical("DBRENAME", {Text("SALES\\CUSTOMER"), Text("CUSTN.NTX"), Text("CLIENTS"), Text("KELNTX")}));
    EXPECT_EQ(catalogue_->Find("SALES", "CLIENTS"), nullptr);
#endif
    EXPECT_EQ(RequestCount(), 0u);
    EXPECT_NE(catalogue_->Find("SALES", "CUSTOMER"), nullptr);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(TableOps, ExistsAsksForTheTableOrTheIndexByDriver)
{
    // An empty `request` marks a case that must send nothing. Each case otherwise compares its
    // whole frame byte by byte.
    struct Case {
        const char* driver;
        Item index;
        bool expected;
        Bytes request;  // empty: nothing sent
    };
    // A directory and extension are stripped from an NTX index, so "C:\\IDX\\CUSTN.NTX" goes out
    // as "CUSTN" in the fifth text. A CDX file name goes in the sixth text without ".cdx". A nil
    // or empty index asks about the table instead.
    const Case cases[] = {
        {"KELNTX", Item(), true, NamesRequest(kel::REQ_TABLE_EXISTS, 0, Names("SALES", "CUSTOMER"))},
        {"KELCDX", Text(""), true, NamesRequest(kel::REQ_TABLE_EXISTS, 0, Names("SALES", "CUSTOMER"))},
        {"KELNTX", Text("C:\\IDX\\CUSTN.NTX"), true,
         NamesRequest(kel::REQ_INDEX_EXISTS, 0, Names("SALES", "CUSTOMER", {"CUSTN", ""}))},
        {"KELNTX", Text("other.ntx"), false,
         NamesRequest(kel::REQ_INDEX_EXISTS, 0, Names("SALES", "CUSTOMER", {"other", ""}))},
        {"KELCDX", Text("customer.cdx"), true,
         NamesRequest(kel::REQ_INDEX_EXISTS, 0, Names("SALES", "CUSTOMER", {"", "customer"}))},
#if KEL_RT_SLOTS == 100
        // The driver tells the two forms apart.
        {"KELCDX", Text("CUSTN"), true,
         NamesRequest(kel::REQ_INDEX_EXISTS, 0, Names("SALES", "CUSTOMER", {"", "CUSTN"}))},
#else
        // Without a driver id the text tells: no ".CDX", the index-name form.
        {"KELCDX", Text("CUSTN"), true,
         NamesRequest(kel::REQ_INDEX_EXISTS, 0, Names("SALES", "CUSTOMER", {"CUSTN", ""}))},
#endif
    };
    for (const Case& c : cases) {
        // The trace names the driver and index, so a failing case can be told apart from its
        // neighbours.
        SCOPED_TRACE(std::string(c.driver) + " " + c.index.asText());
        const size_t before = RequestCount();
        std::vector<Item> args{Text("SALES\\CUSTOMER"), c.index, Text(c.driver)};
        EXPECT_EQ(CallLogical("DBEXISTS", args), c.expected);
        // Each case must add exactly one request, and that request must be its own frame.
        EXPECT_EQ(RequestsFrom(before), std::vector<Bytes>{c.request});
    }
    const size_t before = RequestCount();
    // A nil table with an index is refused locally. An unknown table is still asked about and
    // answers false, so exactly one table-exists frame follows `before`.
    EXPECT_FALSE(CallLogical("DBEXISTS", {Item(), Text("CUSTN.NTX"), Text("KELNTX")}));
    EXPECT_FALSE(CallLogical("DBEXISTS", {Text("SALES\\NOSUCH"), Item(), Text("KELNTX")}));
    EXPECT_EQ(RequestsFrom(before),
              std::vector<Bytes>{NamesRequest(kel::REQ_TABLE_EXISTS, 0, Names("SALES", "NOSUCH"))});
    EXPECT_TRUE(errors_.empty());
}

TEST_F(TableOps, PackAndZapAreRefusedOnSharedOrReadOnlyAreas)
{
    // The area is opened shared, which both pack and zap refuse with subCode 1023 under the
    // driver's subsystem name.
    ASSERT_TRUE(Use("KELNTX", "SALES\\CUSTOMER", true));
    const size_t before = RequestCount();
    Call("__DBPACK", {});
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1023);
    EXPECT_EQ(errors_[0].subsystem, "KELNTX");
    EXPECT_EQ(errors_[0].operation, "dbPack");
    EXPECT_EQ(errors_[0].description, "Exclusive open required  (Cannot pack SHARED table) ");
    Call("__DBZAP", {});
    ASSERT_EQ(errors_.size(), 2u);
    EXPECT_EQ(errors_[1].subCode, 1023);
    EXPECT_EQ(errors_[1].operation, "dbZap");
    EXPECT_EQ(errors_[1].description, "Exclusive open required  (Cannot zap SHARED table) ");
    // Both refusals happen before anything is written to the peer.
    EXPECT_EQ(RequestCount(), before);

    // Read-only comes first, shared or not.
    for (bool shared : {true, false}) {
        errors_.clear();
        // The same 1025 error, with an empty operation, comes for both values of `shared`. The
        // read-only check therefore wins over the shared one.
        ASSERT_TRUE(rt::db::useArea(true, "KELCDX", "NUMBERS", shared ? "RS" : "RX", shared, true));
        const size_t opened = RequestCount();
        Call("__DBZAP", {});
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subCode, 1025);
        EXPECT_EQ(errors_[0].subsystem, "KELCDX");
        EXPECT_EQ(errors_[0].operation, "");
        EXPECT_EQ(errors_[0].description, "Invalid READONLY workarea operation ");
        EXPECT_EQ(RequestCount(), opened);
        // The area is closed so that the next iteration opens NUMBERS again with the other sharing
        // mode.
        rt::db::closeArea(rt::db::currentArea()->areaNo);
    }
}

TEST_F(TableOps, PackSendsTheBareHeaderAndForgetsWhatTheAreaKnew)
{
    ASSERT_TRUE(Use("KELNTX", "SALES\\CUSTOMER", false));
    kel::ClientArea* c = Current();
    // These values are set by hand so that the test can see the pack clear them rather than find
    // them already clear.
    c->lastRecNo = 6;
    c->areaState |= kel::kAreaStateKeyNoValid | kel::kAreaStateKeyCountValid;
    const size_t before = RequestCount();
    Call("__DBPACK", {});
    EXPECT_TRUE(errors_.empty());
    const std::vector<Bytes> sent = RequestsFrom(before);
    ASSERT_EQ(sent.size(), 2u);
    // A pack frame carries no payload, and its third header word is 0, unlike the 0xFFFF of the
    // area-less NamesRequest frames.
    EXPECT_EQ(sent[0], HeaderFrame({kel::REQ_PACK, 7, 0, 0, 0, 0, 0}));
    // The second frame is checked only by its code word, which shows that a go-top follows the
    // pack without fixing its payload.
    EXPECT_EQ(Word(sent[1], 2), kel::REQ_GO_TOP);
    EXPECT_EQ(c->areaState & (kel::kAreaStateKeyNoValid | kel::kAreaStateKeyCountValid), 0u);
    EXPECT_EQ(c->lastRecNo, 0);  // the go-top's one record does not reach the end
    // The deleted record 2 is gone after the pack, so the skip moves from value 1 straight to 3.
    EXPECT_EQ(FieldGet(1).asLong(), 1);
    SkipBy(1);
    EXPECT_EQ(FieldGet(1).asLong(), 3);
}

TEST_F(TableOps, ZapLeavesTheAreaAtTheTopOfAnEmptyTable)
{
    ASSERT_TRUE(Use("KELCDX", "SALES\\CUSTOMER", false));
    kel::ClientArea* c = Current();
    // Moving two records off the top lets the assertions show that zap resets the position.
    SkipBy(2);
    c->areaState |= kel::kAreaStateKeyCountValid;
    const size_t before = RequestCount();
    Call("__DBZAP", {});
    EXPECT_TRUE(errors_.empty());
    const std::vector<Bytes> sent = RequestsFrom(before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], HeaderFrame({kel::REQ_ZAP, 7, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Word(sent[1], 2), kel::REQ_GO_TOP);
    EXPECT_EQ(c->lastRecNo, 0);
    // Record 1 with atPhantom set and both eof and bof true is where an area rests in an empty
    // table.
    EXPECT_EQ(c->recNo, 1);
    EXPECT_EQ(c->atPhantom, 1);
    EXPECT_EQ(c->areaState & kel::kAreaStateKeyCountValid, 0u);
    EXPECT_TRUE(rt::db::currentArea()->eof);
    EXPECT_TRUE(rt::db::currentArea()->bof);
}

TEST_F(TableOps, AnErrorWhoseHandlerAnswersZeroIsNotSuccess)
{
    ErrorsAnswerDefault();
    // Refusals that carry the words of success beside the error mark.
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        // Every request gets this same scripted answer. Each call must still return false and
        // raise subCode 1401, even though the handler answers default.
        return AnswerFrame(0x0002 | 0x0100, TextBytes("refused"), 1, rq.header.requestCode);
    };
    EXPECT_FALSE(CallLogical("DBDROP", {Text("SALES\\CUSTOMER"), Item(), Text("KELNTX")}));
    EXPECT_FALSE(CallLogical("DBEXISTS", {Text("SALES\\CUSTOMER"), Item(), Text("KELNTX")}));
    EXPECT_FALSE(CallLogical("DBEXISTS", {Text("SALES\\CUSTOMER"), Text("CUSTN"), Text("KELNTX")}));
#if KEL_RT_SLOTS == 100
    EXPECT_FALSE(CallLogical("DBRENAME", {Text("SALES\\CUSTOMER"), Item(), Text("CLIENTS"), Text("KELNTX")}));
    // The count is four with rename compiled in and three without, one error per call.
    EXPECT_EQ(errors_.size(), 4u);
#else
    EXPECT_EQ(errors_.size(), 3u);
#endif
    for (const rt::ErrorObject& e : errors_)
        EXPECT_EQ(e.subCode, 1401);

    // Without a connection: NET 1302, and still no success.
    errors_.clear();
    // Once the session's connected flag is cleared, drop and exists fail locally with NET 1302 and
    // write nothing.
    kel::Session().connected = 0;
    const size_t before = RequestCount();
    EXPECT_FALSE(CallLogical("DBDROP", {Text("SALES\\CUSTOMER"), Item(), Text("KELNTX")}));
    EXPECT_FALSE(CallLogical("DBEXISTS", {Text("SALES\\CUSTOMER"), Item(), Text("KELNTX")}));
    ASSERT_EQ(errors_.size(), 2u);
    EXPECT_EQ(errors_[0].subCode, 1302);
    EXPECT_EQ(errors_[0].subsystem, "NET");
    EXPECT_EQ(errors_[0].description, "Not connected to Kelvaran ");
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(TableOps, ZapAfterARefusalAnsweredZeroKeepsThePosition)
{
    ASSERT_TRUE(Use("KELNTX", "SALES\\CUSTOMER", false));
    kel::ClientArea* c = Current();
    SkipBy(1);
    const int32_t recNo = c->recNo;
    const int32_t lastRecNo = c->lastRecNo;
    ErrorsAnswerDefault();
    // Only the zap request is refused; for any other request the script gives no answer of its
    // own.
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode != kel::REQ_ZAP)
            return std::nullopt;
        return AnswerFrame(0x0002, TextBytes("busy"), 0, rq.header.requestCode);
    };
    const size_t before = RequestCount();
    // Zap is called straight on the area's table under the client lock, bypassing __DBZAP, so its
    // nonzero result can be checked directly.
    kel::ClientLockGuard lock;
    EXPECT_NE(rt::db::currentArea()->table->zap(rt::db::currentArea()), 0);
    EXPECT_EQ(RequestCount(), before + 1);  // no go-top after the refusal
    // The refusal leaves recNo, lastRecNo and the phantom flag exactly as the earlier skip left
    // them.
    EXPECT_EQ(c->recNo, recNo);
    EXPECT_EQ(c->lastRecNo, lastRecNo);
    EXPECT_EQ(c->atPhantom, 0);
}

#if KEL_RT_SLOTS == 100
TEST_F(TableOps, RenameSendsTheOldNamesAndTheNewTableName)
{
    // The new name loses both its owner prefix and its ".DBF". Only "CLIENTS" follows the old
    // names, and the sixth header word is 1.
    EXPECT_TRUE(CallLogical("DBRENAME", {Text("SALES\\CUSTOMER"), Item(), Text("OTHER\\CLIENTS.DBF"), Text("KELNTX")}));
    EXPECT_EQ(Requests(),
              std::vector<Bytes>{NamesRequest(kel::REQ_RENAME_TABLE, 1, Names("SALES", "CUSTOMER", {"CLIENTS"}))});
    EXPECT_NE(catalogue_->Find("SALES", "CLIENTS"), nullptr);
    // Refused: the old name no longer exists.
    EXPECT_FALSE(CallLogical("DBRENAME", {Text("SALES\\CUSTOMER"), Item(), Text("X"), Text("KELNTX")}));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(TableOps, RenameWithAMissingNameIsAnErrorAndSendsNothing)
{
    ErrorsAnswerDefault();
    // The calls supply, in turn, a nil old name, a nil new name, an empty new name and a numeric
    // new name. Each raises 1251 before any frame is sent.
    const std::vector<std::vector<Item>> calls{
        {Item(), Item(), Text("CLIENTS"), Text("KELNTX")},
        {Text("SALES\\CUSTOMER"), Item(), Item(), Text("KELNTX")},
        {Text("SALES\\CUSTOMER"), Item(), Text(""), Text("KELCDX")},
        {Text("SALES\\CUSTOMER"), Item(), Item::integer(5), Text("KELCDX")},
    };
    for (const auto& args : calls) {
        errors_.clear();
        EXPECT_FALSE(CallLogical("DBRENAME", args));
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subCode, 1251);
        EXPECT_EQ(errors_[0].description, "Invalid parameters ");
    }
    EXPECT_EQ(RequestCount(), 0u);
    EXPECT_NE(catalogue_->Find("SALES", "CUSTOMER"), nullptr);
}

TEST_F(TableOps, RddInfoAnswersWithoutTheServer)
{
    struct Case {
        uint16_t type;
        const char* driver;
        Item expected;
    };
    const Case cases[] = {
        {1, "KELNTX", Item::logical(false)},  {2, "KELCDX", Item::logical(false)},
        {10, "KELNTX", Item::logical(false)}, {11, "KELNTX", Item::logical(true)},
        {15, "KELCDX", Item::logical(true)},  {30, "KELNTX", Item::logical(true)},
        {16, "KELNTX", Item::integer(2)},     {21, "KELNTX", Item::logical(false)},
        {21, "KELCDX", Item::logical(true)},  {29, "KELNTX", Item::logical(false)},
        {29, "KELCDX", Item::logical(true)},  {99, "KELNTX", Text("kept")},  // the base answers, leaving the value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.driver);
        const Item v = Call("RDDINFO", {Item::integer(c.type), Text("kept"), Text(c.driver)});
        // The type is compared first, so a logical answer can never pass for a numeric one. The
        // value is then compared by its kind.
        EXPECT_EQ(v.type(), c.expected.type());
        if (c.expected.isLogical())
            EXPECT_EQ(v.asLogical(), c.expected.asLogical());
        else if (c.expected.isNumeric())
            EXPECT_EQ(v.asLong(), c.expected.asLong());
        else
            EXPECT_EQ(v.asText(), c.expected.asText());
    }
    // None of the RDDINFO cases contact the server, including the one the base answers.
    EXPECT_EQ(RequestCount(), 0u);
}
#endif

}  // namespace
