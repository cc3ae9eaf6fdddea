// KELISIDX and KELDROPIDX against scripted answers: the order list of a work area,
// the REQ_INDEX_EXISTS frame byte by byte, the drop with pending changes sent first,
// and what a server error or a lost connection leaves.
#include "client/index_codepage/index_codepage_module.h"
#include "client/session/session_state.h"
#include "platform/runtime/db/dbfntx.h"
#include "table_fixture.h"
#include "tests/dblayer/dbf_fixture.h"
#include "wire/codes.h"

#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace clienttest;
using rt::Item;

namespace {

// One order of the scripted open answer; only the low word of id is written.
struct OrderDef {
    std::string tag, bag, key;
    uint32_t id;
};

// Joins the parts in order into one buffer.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Two character columns A and B of width 2; the orders on the first columns.
Bytes OpenAnswer(const std::vector<OrderDef>& orders)
{
    Bytes records, ids, texts;
    // Always two column records, A and B, of 22 bytes each; the first word is 1 only for the first
    // orders.size() columns.
    for (size_t i = 0; i < 2; ++i) {
        Bytes r(22, 0);
        Put16(r, 0, i < orders.size() ? 0x0001 : 0);
        Put16(r, 2, 1);
        Put16(r, 4, 2);
        r[10] = uint8_t('A' + i);
        records.insert(records.end(), r.begin(), r.end());
    }
    // The order count comes before the four-byte ids, and all tag, bag and key texts follow after
    // the last id, in the order of the list.
    Bytes count(2, 0);
    Put16(count, 0, uint16_t(orders.size()));
    for (const OrderDef& o : orders) {
        Bytes id(4, 0);
        Put16(id, 0, uint16_t(o.id));
        ids.insert(ids.end(), id.begin(), id.end());
        texts = Cat({texts, TextBytes(o.tag), TextBytes(o.bag), TextBytes(o.key)});
    }
    return HeaderFrame({0, 0, 0, 0x0001, 2, 2, 5}, Cat({records, count, ids, texts}));
}

kelsrv::Table TableT()
{
    // Columns A and B of width 2 and three rows; each cell holds its column letter followed by the
    // row number.
    return MakeTable("T", {{"A", kel::ColumnType::Character, 2, 0, {}}, {"B", kel::ColumnType::Character, 2, 0, {}}}, 3,
                     [](int r, size_t c) {
                         kelsrv::Value v;
                         v.text = std::string(1, char('a' + c)) + std::to_string(r);
                         return v;
                     });
}

// A table PEOPLE of the owner DATA with the order IDX, for the server's own answer.
kelsrv::Table People()
{
    kelsrv::Table t = MakeTable(
        "PEOPLE", {{"NAME", kel::ColumnType::Character, 4, 0, {}}}, 1, [](int, size_t) { return kelsrv::Value{"ann"}; },
        "DATA");
    // The order is IDX with key NAME, so a query for IDX holds and one for NAME does not.
    t.orders.push_back({1, "IDX", "NAME", 0, nullptr});
    return t;
}

// What the server answers: an error, or the end of the connection.
enum class Trouble {
    None,
    ServerError,
    ConnectionEnded
};

// Each test starts with OpenT, which wires the scripted server; setting trouble_ afterwards turns
// every later answer into a failure.
class IndexFunctions : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        // Registers the module so that rt::callByName finds KELISIDX and KELDROPIDX.
        rt::registerModule(kel::IndexCodePageModule());
    }
    // Opens T with these orders; other table requests go to a stand-in session of the
    // tables T and PEOPLE; REQ_DROP_ORDER answers success with an empty column map.
    void OpenT(const char* driver, const std::vector<OrderDef>& orders)
    {
        // A new catalogue and session on each call, so table state from an earlier OpenT does not
        // carry over.
        tablesCatalogue_ = std::make_unique<kelsrv::Catalogue>(std::vector<kelsrv::Table>{TableT(), People()});
        tables_ = std::make_unique<kelsrv::TableSession>(*tablesCatalogue_);
        const Bytes open = OpenAnswer(orders);
        script_ = [this, open](const kelsrv::Request& rq) -> std::optional<Bytes> {
            const uint16_t code = rq.header.requestCode;
            // Trouble is checked before the request code, so once set, every request fails, the
            // open included.
            if (trouble_ == Trouble::ServerError)
                return AnswerFrame(0x0002, TextBytes("refused"), 0, code);
            if (trouble_ == Trouble::ConnectionEnded)
                return AnswerFrame(0x8000, {}, 0, code);
            if (code == kel::REQ_OPEN_TABLE) {
                kelsrv::AnswerTableRequest(*tables_, rq);
                return open;
            }
            if (code == kel::REQ_DROP_ORDER)
                return AnswerFrame(0x0001, {}, 0, code);
            if (kelsrv::IsTableRequest(code))
                return kelsrv::AnswerTableRequest(*tables_, rq);
            return std::nullopt;
        };
        Serve({});
        // With no driver no area is opened, which the table-name tests need so that the first
        // argument is a table name.
        if (driver) {
            ASSERT_TRUE(Use(driver, "T"));
        }
    }
    Item Fn(const char* name, std::vector<Item> args) { return rt::callByName(name, args); }
    std::vector<Bytes> Since(size_t from)
    {
        auto all = Requests();
        // The requests from index from to the end; from must not exceed the current count.
        return {all.begin() + long(from), all.end()};
    }
    // The operation and whether the description names the detail, of error i.
    void ExpectError(size_t i, const char* subsystem, uint16_t subCode, const char* operation, const char* detail)
    {
        ASSERT_GT(errors_.size(), i);
        EXPECT_EQ(errors_[i].subsystem, subsystem);
        EXPECT_EQ(errors_[i].subCode, subCode);
        EXPECT_EQ(errors_[i].operation, operation);
        // A null detail means the description must not mention a work area at all.
        if (detail)
            EXPECT_NE(errors_[i].description.find(detail), std::string::npos) << errors_[i].description;
        else
            EXPECT_EQ(errors_[i].description.find("Workarea"), std::string::npos) << errors_[i].description;
    }
    // The current area number, passed as the first argument.
    Item Area() { return Item::integer(rt::db::currentAreaNo()); }

    std::unique_ptr<kelsrv::Catalogue> tablesCatalogue_;
    std::unique_ptr<kelsrv::TableSession> tables_;
    // Read by the script on each request and set by the tests between calls.
    std::atomic<Trouble> trouble_{Trouble::None};
};

TEST_F(IndexFunctions, AWorkAreaIsAnsweredFromItsOrderListWithoutTraffic)
{
    OpenT("KELNTX", {{"CUST", "", "A", 1}, {"CITY", "", "B", 2}});
    // Every case must be answered from the local order list; the request count is compared at the
    // end.
    const size_t from = RequestCount();
    // Matching ignores path, extension and case; a second name asks for a tag in a bag, and these
    // NTX orders have no bag.
    struct Case {
        std::vector<Item> names;
        bool holds;
    } cases[] = {
        {{Item::text("CUST.NTX")}, true},
        {{Item::text("c:\\idx\\cust.ntx")}, true},
        {{Item::text("City")}, true},
        {{Item::text("CUSTNO")}, false},
        {{Item::text("CUST"), Item::text("CUST")}, false},  // a tag in a bag: none here
    };
    for (const Case& c : cases) {
        std::vector<Item> args{Area()};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const Item r = Fn("KELISIDX", args);
        ASSERT_TRUE(r.isLogical()) << c.names[0].asText();
        EXPECT_EQ(r.asLogical(), c.holds) << c.names[0].asText();
    }
    EXPECT_EQ(RequestCount(), from);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(IndexFunctions, ACdxTagCountsOnlyWithItsBag)
{
    OpenT("KELCDX", {{"CUST", "T", "A", 1}});
    // Without its bag the CDX tag is not found; the tag matches regardless of case, and the bag
    // matches with path and .CDX stripped.
    EXPECT_FALSE(Fn("KELISIDX", {Area(), Item::text("CUST")}).asLogical());
    EXPECT_TRUE(Fn("KELISIDX", {Area(), Item::text("cust"), Item::text("T")}).asLogical());
    EXPECT_TRUE(Fn("KELISIDX", {Area(), Item::text("CUST"), Item::text("x:\\T.CDX")}).asLogical());
    EXPECT_FALSE(Fn("KELISIDX", {Area(), Item::text("CUST"), Item::text("OTHER")}).asLogical());
    EXPECT_TRUE(errors_.empty());
}

TEST_F(IndexFunctions, WrongArgumentsAndWorkAreasGiveNil)
{
    OpenT("KELNTX", {{"CUST", "", "A", 1}});
    // Each case gives NIL and exactly one KEL 1251 error; areas 0, 1025 and the unopened 7 name
    // the work area, while wrong argument counts or types must not.
    struct Case {
        const char* fn;
        std::vector<Item> args;
        const char* operation;
        const char* detail;
    } cases[] = {
        {"KELISIDX", {Item::integer(1)}, "KelIsIdx", nullptr},
        {"KELISIDX", {Item::integer(1), Item::integer(2)}, "KelIsIdx", nullptr},
        {"KELISIDX", {Item::logical(true), Item::text("CUST")}, "KelIsIdx", nullptr},
        {"KELISIDX", {Item::integer(1), Item::text("CUST"), Item::integer(3)}, "KelIsIdx", nullptr},
        {"KELISIDX", {Item::integer(1), Item::text("A"), Item::text("B"), Item::text("C")}, "KelIsIdx", nullptr},
        {"KELISIDX", {Item::integer(0), Item::text("CUST")}, "KelIsIdx", "Workarea number"},
        {"KELISIDX", {Item::integer(1025), Item::text("CUST")}, "KelIsIdx", "Workarea number"},
        {"KELISIDX", {Item::integer(7), Item::text("CUST")}, "KelIsIdx", "Workarea number"},
        {"KELDROPIDX", {Item::text("T"), Item::text("CUST")}, "KelDropIdx", nullptr},
        {"KELDROPIDX", {Item::integer(1)}, "KelDropIdx", nullptr},
        {"KELDROPIDX", {Item::integer(0), Item::text("CUST")}, "KelDropIdx", "Workarea number"},
        {"KELDROPIDX", {Item::integer(7), Item::text("CUST")}, "KelDropIdx", "Workarea number"},
    };
    const size_t from = RequestCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " with " + std::to_string(c.args.size()) + " arguments");
        errors_.clear();
        EXPECT_TRUE(Fn(c.fn, c.args).isNil());
        ASSERT_EQ(errors_.size(), 1u);
        ExpectError(0, "KEL", 1251, c.operation, c.detail);
    }
    // Rejected calls send nothing and leave the single order in place.
    EXPECT_EQ(RequestCount(), from);
    EXPECT_EQ(Current()->orderCount, 1);
}

// A work area of the local driver is no client work area.
TEST_F(IndexFunctions, AWorkAreaOfAnotherDriverIsNoWorkAreaOfTheirs)
{
    OpenT("KELNTX", {{"CUST", "", "A", 1}});
    ASSERT_EQ(rt::db::registerDbfNtx(), rt::db::kSuccess);
    const std::string dir = std::filesystem::temp_directory_path() / ("kelidx_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    dbffixture::writeDbf(dir + "/local.dbf", {{"A", 'C', 2, 0}}, 1);
    // The local area becomes current, so Area() now gives its number.
    ASSERT_TRUE(Use("DBFNTX", (dir + "/local.dbf").c_str()));
    for (const char* fn : {"KELISIDX", "KELDROPIDX"}) {
        errors_.clear();
        EXPECT_TRUE(Fn(fn, {Area(), Item::text("CUST")}).isNil());
        ExpectError(0, "KEL", 1251, fn == std::string("KELISIDX") ? "KelIsIdx" : "KelDropIdx", "Workarea number");
    }
    // Closes the local area before its directory is removed.
    rt::db::closeAllAreas();
    std::filesystem::remove_all(dir);
}

// Built from the table of the request: header words, then owner, table, the two
// qualifiers, order and bag, each with its NUL.
TEST_F(IndexFunctions, ATableNameAsksTheServer)
{
    OpenT(nullptr, {});
    // The owner before the backslash is kept and .DBF is dropped; the order loses path and
    // extension but keeps its case ("idx"); a third argument becomes the bag without its
    // extension.
    struct Case {
        std::vector<Item> args;
        Bytes names;
        bool holds;
    } cases[] = {
        {{Item::text("DATA\\PEOPLE"), Item::text("IDX")},
         Cat({TextBytes("DATA"), TextBytes("PEOPLE"), Bytes{0, 0}, TextBytes("IDX"), TextBytes("")}),
         true},
        {{Item::text("DATA\\PEOPLE.DBF"), Item::text("c:\\x\\idx.ntx")},
         Cat({TextBytes("DATA"), TextBytes("PEOPLE"), Bytes{0, 0}, TextBytes("idx"), TextBytes("")}),
         true},
        {{Item::text("DATA\\PEOPLE"), Item::text("NAME")},
         Cat({TextBytes("DATA"), TextBytes("PEOPLE"), Bytes{0, 0}, TextBytes("NAME"), TextBytes("")}),
         false},
        {{Item::text("PEOPLE"), Item::text("IDX.CDX"), Item::text("B.CDX")},
         Cat({TextBytes(""), TextBytes("PEOPLE"), Bytes{0, 0}, TextBytes("IDX"), TextBytes("B")}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0].asText() + " " + c.args[1].asText());
        const size_t from = RequestCount();
        const Item r = Fn("KELISIDX", c.args);
        ASSERT_TRUE(r.isLogical());
        EXPECT_EQ(r.asLogical(), c.holds);
        const auto rq = Since(from);
        ASSERT_EQ(rq.size(), 1u);
        // Exactly one REQ_INDEX_EXISTS per call, with the header words given here.
        EXPECT_EQ(rq[0], HeaderFrame({kel::REQ_INDEX_EXISTS, 7, 0xFFFF, 0, 0, 0, 0}, c.names));
    }
    EXPECT_TRUE(errors_.empty());
}

// A server error or a lost connection is no "no": the answer is NIL after the error.
TEST_F(IndexFunctions, NoAnswerFromTheServerIsNoDefiniteNo)
{
    OpenT(nullptr, {});
    // From here on the server answers every request with an error.
    trouble_ = Trouble::ServerError;
    EXPECT_TRUE(Fn("KELISIDX", {Item::text("DATA\\PEOPLE"), Item::text("IDX")}).isNil());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subsystem, "SRV");

    // A handler that answers "default" still gets no answer out of the error.
    rt::setErrorHandler([this](rt::ErrorObject& e) {
        errors_.push_back(e);
        return rt::kAnswerDefault;
    });
    // One more error for the second call, two in all, and still NIL.
    EXPECT_TRUE(Fn("KELISIDX", {Item::text("DATA\\PEOPLE"), Item::text("IDX")}).isNil());
    EXPECT_EQ(errors_.size(), 2u);

    // A connection end is reported as 1301.
    trouble_ = Trouble::ConnectionEnded;
    errors_.clear();
    EXPECT_TRUE(Fn("KELISIDX", {Item::text("DATA\\PEOPLE"), Item::text("IDX")}).isNil());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1301);
    // After a lost connection the session is marked not connected.
    EXPECT_EQ(kel::Session().connected, 0);
}

TEST_F(IndexFunctions, WithoutAConnectionOnlyNotConnectedIsReported)
{
    OpenT("KELNTX", {{"CUST", "", "A", 1}});
    // Not connected is checked before anything else, so even empty argument lists report only NET
    // 1302.
    kel::Session().connected = 0;
    const size_t from = RequestCount();
    for (const char* fn : {"KELISIDX", "KELDROPIDX"}) {
        for (const std::vector<Item>& args : {std::vector<Item>{Area(), Item::text("CUST")}, std::vector<Item>{}}) {
            errors_.clear();
            EXPECT_TRUE(Fn(fn, args).isNil());
            ASSERT_EQ(errors_.size(), 1u) << fn;
            EXPECT_EQ(errors_[0].subsystem, "NET");
            EXPECT_EQ(errors_[0].subCode, 1302);
        }
    }
    EXPECT_EQ(RequestCount(), from);
    EXPECT_EQ(Current()->orderCount, 1);
    // Sets the session back to connected, as it was before this test.
    kel::Session().connected = 1;
}

TEST_F(IndexFunctions, DropSendsPendingChangesThenDropsFromServerAndList)
{
    OpenT("KELNTX", {{"CUST", "", "A", 1}, {"CITY", "", "B", 2}});
    // Leaves a pending change in the current record of T.
    Fn("FIELDPUT", {Item::integer(1), Item::text("zz")});
    size_t from = RequestCount();
    // Path and extension are stripped, so this drops CITY.
    EXPECT_TRUE(Fn("KELDROPIDX", {Area(), Item::text("c:\\idx\\city.ntx")}).isNil());
    EXPECT_TRUE(errors_.empty());
    auto rq = Since(from);
    // The pending update goes out first, then the drop.
    ASSERT_EQ(rq.size(), 2u);
    EXPECT_EQ(Word(rq[0], 2), kel::REQ_UPDATE_RECORD);
    EXPECT_EQ(rq[1], HeaderFrame({kel::REQ_DROP_ORDER, 7, 0, 0, 1, 0, 0}));
    ASSERT_EQ(Current()->orderCount, 1);
    // Only CUST remains in the order list.
    EXPECT_STREQ(Current()->orders[0].bagName, "CUST");
    EXPECT_FALSE(Fn("KELISIDX", {Area(), Item::text("CITY")}).asLogical());

    // A name the list does not hold: the changes go first, then the error.
    Fn("FIELDPUT", {Item::integer(1), Item::text("yy")});
    from = RequestCount();
    EXPECT_TRUE(Fn("KELDROPIDX", {Area(), Item::text("CITY")}).isNil());
    rq = Since(from);
    // Only the update is sent; an unknown name gets no drop request.
    ASSERT_EQ(rq.size(), 1u);
    EXPECT_EQ(Word(rq[0], 2), kel::REQ_UPDATE_RECORD);
    ASSERT_EQ(errors_.size(), 1u);
    ExpectError(0, "KEL", 1251, "KelDropIdx", "Index does not exist");
}

// The connection ends while the pending changes go out: the area left the session
// with it, and the drop neither looks for the order nor sends anything.
TEST_F(IndexFunctions, DropAfterTheConnectionWasLostTouchesNoArea)
{
    OpenT("KELNTX", {{"CUST", "", "A", 1}});
    Fn("FIELDPUT", {Item::integer(1), Item::text("zz")});
    // The pending update is now answered with a connection end.
    trouble_ = Trouble::ConnectionEnded;
    const size_t from = RequestCount();
    EXPECT_TRUE(Fn("KELDROPIDX", {Area(), Item::text("NOSUCH")}).isNil());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1301);
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 1u);
    EXPECT_EQ(Word(rq[0], 2), kel::REQ_UPDATE_RECORD);
    // The area's slot in the session table has been emptied.
    EXPECT_EQ(kel::Session().areaTable[rt::db::currentAreaNo() - 1], nullptr);
}

}  // namespace
