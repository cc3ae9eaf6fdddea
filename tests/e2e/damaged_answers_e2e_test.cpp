// Damaged answers end to end: the stand-in server on 127.0.0.1 cuts one answer of an
// application's script to its header, sends a bare header with chosen flags in its place,
// refuses the request with a server error or ends the connection in the middle of it. The
// application sees an error for that operation (or the right value), shows no made-up
// record, and the server's table changes in no record that the application did not mean
// to change.
#include "tests/e2e/server_tables_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using e2e::Call;
using kelsrv::Fault;
using rt::Item;
using namespace kel;

constexpr int kRecords = 300;
constexpr const char* kItems = "ITEMS";
constexpr uint16_t kDone = ResponseFlags::Done;
constexpr uint16_t kDoneAtEnd = ResponseFlags::Done | ResponseFlags::EndOfData;

std::string NoteOf(int n) { return "note " + std::to_string(n); }

// ITEMS: N holds the record number, NOTES the text "note <N>"; the order BYN on N.
kelsrv::Table Items()
{
    kelsrv::Table t;
    t.name = kItems;
    t.columns = {{"N", ColumnType::Int32, 9, 0, {}}, {"NOTES", ColumnType::Memo, 10, 0, {}}};
    t.orders = {{1, "BYN", "N", 0, nullptr}};
    for (int r = 1; r <= kRecords; ++r) {
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{"", r}, kelsrv::Value{NoteOf(r)}};
        t.records.push_back(std::move(rec));
    }
    return t;
}

// The application's side: the language's functions on the selected area, the errors
// they raised and the records the application means to change.
struct App {
    std::vector<rt::ErrorObject>& errors;
    std::set<int> meant;
    std::map<int, int> kept;  // N that a record must hold at the end, by record number

    static int64_t Int(const char* fn, std::vector<Item> args = {}) { return Call(fn, std::move(args)).asLong(); }
    static bool Eof() { return Call("EOF").asLogical(); }
    static int64_t Recno() { return Int("RECNO"); }
    static int64_t N() { return Int("FIELDGET", {Item::integer(1)}); }
    static std::string Notes() { return Call("FIELDGET", {Item::integer(2)}).asText(); }
    static void GoTo(int r) { Call("DBGOTO", {Item::integer(r)}); }
    static void Skip(int n) { Call("DBSKIP", {Item::integer(n)}); }
    static void Seek(int key) { Call("DBSEEK", {Item::integer(key)}); }
    static void PutN(int v) { Call("FIELDPUT", {Item::integer(1), Item::integer(v)}); }
    static void PutNotes(const std::string& v) { Call("FIELDPUT", {Item::integer(2), Item::text(v)}); }

    // Whether `op` raised an error.
    bool Raises(const std::function<void()>& op)
    {
        const size_t before = errors.size();
        op();
        return errors.size() > before;
    }

    // The record the area shows is the one it names: no blank or borrowed fields.
    void ExpectTrueRecord() const
    {
        if (!Eof()) {
            EXPECT_GE(Recno(), 1);
            EXPECT_LE(Recno(), kRecords);
            EXPECT_EQ(N(), Recno()) << "fields of another record, or blank ones";
        }
    }

    // Edits of the record the area stands on: its number, its memo, then its deletion.
    static void EditCurrent()
    {
        PutN(7777);
        PutNotes("edited");
        Call("DBCOMMIT");
        Call("DBDELETE");
        Call("DBCOMMIT");
    }
};

struct Damage {
    Fault fault;
    uint16_t code;
    unsigned nth;  // of the answers to `code` since the log-in
    uint16_t flags = 0;
};

struct Case {
    std::string name;
    Damage damage;
    bool shared;
    bool byOrder;     // BYN controls the area
    uint16_t answer;  // what the error handler answers
    std::function<void(App&)> run;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// From record 200, a move to `target` whose answer is damaged: an error, a true record,
// and the later edits of the record the area stands on, which must be one of the two.
std::function<void(App&)> MoveThenEdit(void (*move)(), int target)
{
    return [move, target](App& app) {
        App::GoTo(200);
        ASSERT_EQ(App::N(), 200);
        app.meant = {200, target};
        EXPECT_TRUE(app.Raises(move));
        app.ExpectTrueRecord();
        App::EditCurrent();
    };
}

// ORDKEYNO on record 200 whose answer is damaged: an error, and no made-up position.
void KeyNumberAt200(App& app)
{
    App::GoTo(200);
    int64_t k = -1;
    EXPECT_TRUE(app.Raises([&] { k = App::Int("ORDKEYNO"); }));
    EXPECT_TRUE(k == 0 || k == 200) << k;
}

const Case kCases[] = {
    {"AppendAnswerWithoutItsRecord",
     {Fault::HeaderOnly, REQ_APPEND, 2},
     true,
     false,
     rt::kAnswerBreak,
     [](App& app) {
         app.meant = {kRecords + 1, kRecords + 2};
         Call("DBAPPEND");
         App::PutN(1001);
         app.kept[kRecords + 1] = 1001;
         // Under "break" the program ends at the error; without one it goes on.
         if (!app.Raises([] { Call("DBAPPEND"); })) {
             ADD_FAILURE() << "the append raised nothing";
             App::PutN(1002);
             Call("DBCOMMIT");
         }
     }},
    {"UpdateAnswerWithoutItsRecord",
     {Fault::HeaderOnly, REQ_UPDATE_RECORD, 1},
     false,
     false,
     rt::kAnswerBreak,
     [](App& app) {
         app.meant = {kRecords + 1};
         EXPECT_EQ(App::Int("LASTREC"), kRecords);
         Call("DBAPPEND");
         App::PutN(kRecords + 1);
         App::PutNotes("new record's note");
         EXPECT_TRUE(app.Raises([] { Call("DBCOMMIT"); }));
         App::PutN(kRecords + 1);
         App::PutNotes("new record's note again");
         App::GoTo(1);
     }},
    {"KeyNumberAnswerWithoutItsNumber",
     {Fault::BareHeader, REQ_KEY_NO, 1, kDone},
     true,
     true,
     rt::kAnswerDefault,
     KeyNumberAt200},
    {"KeyCountAnswerWithoutItsCount",
     {Fault::BareHeader, REQ_KEY_COUNT, 1, kDone},
     true,
     true,
     rt::kAnswerDefault,
     [](App& app) {
         int64_t k = -1;
         EXPECT_TRUE(app.Raises([&] { k = App::Int("ORDKEYCOUNT"); }));
         EXPECT_TRUE(k == 0 || k == kRecords) << k;
     }},
    {"GrantedFileLockWithoutItsCount",
     {Fault::BareHeader, REQ_LOCK, 1, kDone | ResponseFlags::Granted},
     true,
     false,
     rt::kAnswerBreak,
     [](App& app) {
         EXPECT_TRUE(app.Raises([] { Call("FLOCK"); }));
         int64_t n = -1;
         const bool raised = app.Raises([&] { n = App::Int("LASTREC"); });
         EXPECT_TRUE(raised || n == kRecords) << n;
     }},
    // The unlock that sends a new record names it.
    {"UnlockAnswerWithoutItsRecord",
     {Fault::HeaderOnly, REQ_UNLOCK, 1},
     true,
     false,
     rt::kAnswerBreak,
     [](App& app) {
         app.meant = {kRecords + 1};
         ASSERT_TRUE(Call("FLOCK").asLogical());
         Call("DBAPPEND");
         App::PutN(kRecords + 1);
         if (!app.Raises([] { Call("DBUNLOCK"); })) {
             ADD_FAILURE() << "the unlock raised nothing";
             EXPECT_EQ(App::Recno(), kRecords + 1);
             App::PutN(3010);
             Call("DBCOMMIT");
             app.kept[kRecords + 1] = 3010;
         }
     }},
    {"GoBottomAtTheEndWithoutTheEndValue",
     {Fault::BareHeader, REQ_GO_BOTTOM, 1, kDoneAtEnd},
     true,
     false,
     rt::kAnswerBreak,
     [](App& app) {
         const bool raised = app.Raises([] { Call("DBGOBOTTOM"); });
         EXPECT_TRUE(raised || App::Recno() == kRecords + 1) << App::Recno();
         app.ExpectTrueRecord();
     }},
    {"SeekAtTheEndWithoutTheEndValue",
     {Fault::BareHeader, REQ_SEEK, 1, kDoneAtEnd},
     true,
     true,
     rt::kAnswerBreak,
     [](App& app) {
         const bool raised = app.Raises([] { App::Seek(9999); });
         EXPECT_TRUE(raised || App::Recno() == kRecords + 1) << App::Recno();
         app.ExpectTrueRecord();
     }},
    {"RecordCountWithoutTheCount",
     {Fault::HeaderOnly, REQ_REC_COUNT, 1},
     true,
     false,
     rt::kAnswerBreak,
     [](App& app) {
         int64_t n = -1;
         const bool raised = app.Raises([&] { n = App::Int("LASTREC"); });
         EXPECT_TRUE(raised || n == kRecords) << n;
     }},
    // Under a filter that only the client can evaluate (even N): no accepted record passed by.
    {"SkipUnderAClientFilterDoneWithoutARecord",
     {Fault::BareHeader, REQ_SKIP, 1, kDone},
     true,
     false,
     rt::kAnswerBreak,
     [](App& app) {
         Call("DBSETFILTER", {Item::block([](std::span<Item>) { return Item::logical(App::N() % 2 == 0); }),
                              Item::text("VAL(STR(N)) % 2 = 0")});
         MoveThenEdit([] { App::Skip(-10); }, 180)(app);
     }},
    {"KeyNumberRefused", {Fault::ServerError, REQ_KEY_NO, 1}, true, true, rt::kAnswerDefault, KeyNumberAt200},
    {"MemoReadRefused",
     {Fault::ServerError, REQ_READ_MEMO, 1},
     true,
     false,
     rt::kAnswerDefault,
     [](App& app) {
         App::GoTo(200);
         std::string notes = "?";
         EXPECT_TRUE(app.Raises([&] { notes = App::Notes(); }));
         EXPECT_TRUE(notes.empty() || notes == NoteOf(200)) << notes;
     }},
    // The connection ends in the middle of a skip's answer; the loop goes on.
    {"ConnectionLostInASkipLoop",
     {Fault::CloseMidFrame, REQ_SKIP, 1},
     true,
     false,
     rt::kAnswerDefault,
     [](App& app) {
         App::GoTo(250);
         int skips = 0;
         while (!app.Raises([] { App::Skip(1); }) && skips < kRecords)
             ++skips;
         EXPECT_LT(skips, kRecords) << "the lost connection raised nothing";
         for (int i = 0; i < 3; ++i)
             EXPECT_TRUE(app.Raises([] { App::Skip(1); }) || App::Eof()) << i;
         EXPECT_TRUE(app.Raises([] { App::PutN(5); }));
         EXPECT_TRUE(app.Raises([] { Call("DBCOMMIT"); }));
     }},
};

// The moves, each from record 200 (see MoveThenEdit); `nth` counts the open's go-top and
// the move to record 200.
struct Move {
    const char* name;
    uint16_t code;
    unsigned nth;
    bool byOrder;
    void (*run)();
    int target;
};

const Move kMoves[] = {
    {"GoTop", REQ_GO_TOP, 2, false, [] { Call("DBGOTOP"); }, 1},
    {"GoBottom", REQ_GO_BOTTOM, 1, false, [] { Call("DBGOBOTTOM"); }, kRecords},
    {"GoTo", REQ_GO_TO, 2, false, [] { App::GoTo(250); }, 250},
    {"Skip", REQ_SKIP, 1, false, [] { App::Skip(-100); }, 100},
    {"Seek", REQ_SEEK, 1, true, [] { App::Seek(150); }, 150},
    {"KeyGoTo", REQ_KEY_GO_TO, 1, true, [] { Call("ORDKEYGOTO", {Item::integer(120)}); }, 120},
};

// The cases above, then each move answered done without a record and without either end
// of the data, and refused under a handler that answers "default".
std::vector<Case> AllCases()
{
    std::vector<Case> all(std::begin(kCases), std::end(kCases));
    for (const Move& m : kMoves) {
        all.push_back({std::string(m.name) + "DoneWithoutARecord",
                       {Fault::BareHeader, m.code, m.nth, kDone},
                       true,
                       m.byOrder,
                       rt::kAnswerBreak,
                       MoveThenEdit(m.run, m.target)});
        all.push_back({std::string(m.name) + "Refused",
                       {Fault::ServerError, m.code, m.nth},
                       true,
                       m.byOrder,
                       rt::kAnswerDefault,
                       MoveThenEdit(m.run, m.target)});
    }
    return all;
}

class DamagedAnswersE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DamagedAnswersE2E, TheApplicationSeesAnErrorAndNoRecordChangesUnmeant)
{
    const Case& k = GetParam();
    kelsrv::ServerConfig config;
    config.tables = {Items()};
    config.fault = k.damage.fault;
    config.faultCode = k.damage.code;
    config.faultNth = k.damage.nth;
    config.faultFlags = k.damage.flags;
    StartWith(std::move(config));
    Call("DBUSEAREA", {Item::logical(true), Item::text("KELNTX"), Item::text(kItems), Item(), Item::logical(k.shared),
                       Item::logical(false)});
    ASSERT_FALSE(Call("NETERR").asLogical());
    if (k.byOrder)
        Call("ORDLISTADD", {Item::text("BYN")});
    ASSERT_TRUE(errors_.empty());
    errorAnswer_ = k.answer;

    App app{errors_, {}, {}};
    k.run(app);

    errorAnswer_ = rt::kAnswerBreak;
    rt::db::closeAllAreas();
    const auto stored = server_->Stored("", kItems);
    ASSERT_TRUE(stored);
    const kelsrv::Table before = Items();
    ASSERT_GE(stored->records.size(), before.records.size());
    for (size_t i = 0; i < before.records.size(); ++i) {
        const int r = int(i) + 1;
        if (app.meant.count(r))
            continue;
        const kelsrv::Record& was = before.records[i];
        const kelsrv::Record& now = stored->records[i];
        EXPECT_EQ(now.values[0].integer, was.values[0].integer) << "record " << r;
        EXPECT_EQ(now.values[1].text, was.values[1].text) << "record " << r;
        EXPECT_EQ(now.deleted, was.deleted) << "record " << r;
    }
    for (const auto& [r, n] : app.kept) {
        ASSERT_LE(size_t(r), stored->records.size());
        EXPECT_EQ(stored->records[size_t(r) - 1].values[0].integer, n) << "record " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedAnswersE2E, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
