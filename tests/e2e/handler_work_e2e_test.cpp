// Error handlers that do work of their own before they answer, end to end on both client
// drivers against the stand-in server on 127.0.0.1: the server refuses one request of the
// area T; the handler appends to, moves in or changes the log table LOG, or closes T, and
// then answers default or retry. The refused request is judged by its own answer: T stays
// where it stood, nothing of the refused change is written, no second error follows, and
// the handler's own work is kept.
#include "client/index_codepage/index_codepage_module.h"
#include "tests/e2e/server_tables_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using e2e::Call;
using e2e::kServerError;
using kelsrv::Fault;
using rt::Item;
using namespace kel;

// <name>: N the record number, NAME "<prefix><N>", NOTES the memo "m<N>".
kelsrv::Table Named(const std::string& name, const std::string& prefix, int records)
{
    kelsrv::Table t;
    t.name = name;
    t.columns = {{"N", ColumnType::Int32, 3, 0, {}},
                 {"NAME", ColumnType::Character, 10, 0, {}},
                 {"NOTES", ColumnType::Memo, 10, 0, {}}};
    for (int r = 1; r <= records; ++r)
        t.records.push_back(
            {{kelsrv::Value{"", r}, kelsrv::Value{prefix + std::to_string(r)}, kelsrv::Value{"m" + std::to_string(r)}},
             false,
             {}});
    return t;
}

using Run = e2e::DriverAnswer;

class HandlerWorkE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<Run> {
protected:
    // The server (no idle limit) refuses the nth request of `code`; T (5 records) is open
    // shared in area 1 and current, LOG (2 records) in area 2. The handler runs `work_` on
    // the first error, with LOG current, and answers; a later error is answered default
    // again, or break after a retry.
    void StartRefusing(uint16_t code, unsigned nth)
    {
        kelsrv::ServerConfig config = e2e::Faulty(Fault::Refuse, code, nth);
        config.tables = {Named("T", "t", 5), Named("LOG", "log", 2)};
        config.idleLimitMs = 0;
        StartWith(std::move(config));
        Use("T");
        Use("LOG");
        Call("DBSELECTAREA", {Item::integer(1)});
        ASSERT_TRUE(errors_.empty());
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e);
            if (errors_.size() > 1 && Retried())
                return rt::kAnswerBreak;
            e.flags |= Retried() ? rt::kErrCanRetry : rt::kErrCanDefault;
            if (errors_.size() > 1)
                return GetParam().answer;
            const uint16_t area = uint16_t(Call("SELECT").asLong());
            Call("DBSELECTAREA", {Item::integer(2)});
            if (work_)
                work_();
            Call("DBSELECTAREA", {Item::integer(area)});
            return GetParam().answer;
        });
    }
    static void Use(const char* table)
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam().driver), Item::text(table), Item(),
                           Item::logical(true), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
    }
    // The one error raised is the server's refusal.
    void ExpectRefusedOnce()
    {
        ASSERT_EQ(errors_.size(), 1u) << errors_.back().description << " " << errors_.back().operation;
        EXPECT_EQ(errors_[0].subCode, kServerError);
    }
    bool Retried() const { return GetParam().answer == rt::kAnswerRetry; }
    // The server's NAME or NOTES column of a table.
    std::vector<std::string> Stored(const char* table, size_t column) const
    {
        const std::optional<kelsrv::Table> stored = server_->Stored("", table);
        std::vector<std::string> out;
        for (const kelsrv::Record& r : stored->records)
            out.push_back(r.values[column].text);
        return out;
    }
    static void Put(int column, const std::string& value)
    {
        Call("FIELDPUT", {Item::integer(column), Item::text(value)});
    }
    static std::string Get(int column) { return rt::trimRight(Call("FIELDGET", {Item::integer(column)}).asText()); }
    static void Commit() { Call("DBCOMMIT"); }

    std::function<void()> work_;  // what the handler does in LOG before it answers
};

const std::vector<std::string> kT = {"t1", "t2", "t3", "t4", "t5"};

// The handler's own append in LOG; T's append is refused.
TEST_P(HandlerWorkE2E, ARefusedAppendIsNotTheHandlersAppend)
{
    StartRefusing(REQ_APPEND, 1);
    work_ = [] { Call("DBAPPEND"); };
    Call("DBGOTO", {Item::integer(1)});
    Call("DBAPPEND");
    ExpectRefusedOnce();
    if (Retried()) {
        EXPECT_FALSE(Call("NETERR").asLogical());
        EXPECT_EQ(Recno(), 6);
    } else {
        EXPECT_TRUE(Call("NETERR").asLogical());
        EXPECT_EQ(Recno(), 1);
        EXPECT_EQ(Get(2), "t1");
    }
    Put(2, "written");
    Commit();
    std::vector<std::string> t = kT;
    if (Retried())
        t.push_back("written");
    else
        t[0] = "written";
    EXPECT_EQ(Stored("T", 1), t);
    EXPECT_EQ(Stored("LOG", 1), (std::vector<std::string>{"log1", "log2", ""}));
    EXPECT_EQ(errors_.size(), 1u);
}

// T's skip from record 1 is refused; the handler moves LOG to its record 2.
TEST_P(HandlerWorkE2E, ARefusedSkipIsNotTheHandlersMove)
{
    StartRefusing(REQ_SKIP, 1);
    work_ = [] { Call("DBGOTO", {Item::integer(2)}); };
    Call("DBGOTO", {Item::integer(1)});
    Call("DBSKIP", {Item::integer(1)});
    ExpectRefusedOnce();
    const int at = Retried() ? 2 : 1;
    EXPECT_EQ(Recno(), at);
    EXPECT_EQ(Get(2), "t" + std::to_string(at));
    Put(2, "written");
    Commit();
    std::vector<std::string> t = kT;
    t[size_t(at - 1)] = "written";
    EXPECT_EQ(Stored("T", 1), t);
    Call("DBSELECTAREA", {Item::integer(2)});
    EXPECT_EQ(Recno(), 2);
    EXPECT_EQ(errors_.size(), 1u);
}

// T's change rides on its move to record 3, which is refused; the handler appends to LOG.
TEST_P(HandlerWorkE2E, ARefusedFlushOnAMoveRaisesOnce)
{
    StartRefusing(REQ_GO_TO, 2);
    work_ = [] { Call("DBAPPEND"); };
    Call("DBGOTO", {Item::integer(1)});
    Put(2, "changed");
    Call("DBGOTO", {Item::integer(3)});
    ExpectRefusedOnce();
    std::vector<std::string> t = kT;
    if (Retried()) {
        EXPECT_EQ(Recno(), 3);
        t[0] = "changed";
    } else {
        EXPECT_EQ(Recno(), 1);
        EXPECT_EQ(Get(2), "t1");
    }
    EXPECT_EQ(Stored("T", 1), t);
    EXPECT_EQ(Stored("LOG", 1).size(), 3u);
    EXPECT_EQ(errors_.size(), 1u);
}

// T's update with a changed memo is refused; the handler appends to LOG.
TEST_P(HandlerWorkE2E, ARefusedUpdateWritesNoMemo)
{
    StartRefusing(REQ_UPDATE_RECORD, 1);
    work_ = [] {
        Call("DBAPPEND");
        Put(2, "logged");
        Commit();
    };
    Call("DBGOTO", {Item::integer(1)});
    Put(2, "changed");
    Put(3, "new notes");
    Commit();
    ExpectRefusedOnce();
    std::vector<std::string> names = kT;
    std::vector<std::string> notes = {"m1", "m2", "m3", "m4", "m5"};
    if (Retried()) {
        names[0] = "changed";
        notes[0] = "new notes";
    }
    EXPECT_EQ(Stored("T", 1), names);
    EXPECT_EQ(Stored("T", 2), notes);
    EXPECT_EQ(Recno(), 1);
    EXPECT_EQ(Get(3), notes[0]);
    EXPECT_EQ(Stored("LOG", 1), (std::vector<std::string>{"log1", "log2", "logged"}));
    EXPECT_EQ(errors_.size(), 1u);
}

// T on record 1 with a changed memo is sent to record 3; the update ahead of the move is
// refused. The handler flushes LOG's own memo change with a move to LOG's record 2.
TEST_P(HandlerWorkE2E, AMoveAfterARefusedUpdateIsItsOwn)
{
    StartRefusing(REQ_UPDATE_RECORD, 1);
    work_ = [] {
        Call("DBGOTO", {Item::integer(1)});
        Call("DBRLOCK", {Item::integer(1)});
        Put(3, "log notes");
        Call("DBGOTO", {Item::integer(2)});
    };
    Call("DBGOTO", {Item::integer(1)});
    Put(3, "new notes");
    Call("DBGOTO", {Item::integer(3)});
    ExpectRefusedOnce();
    EXPECT_EQ(Recno(), Retried() ? 3 : 1);
    EXPECT_EQ(Stored("T", 2), (std::vector<std::string>{Retried() ? "new notes" : "m1", "m2", "m3", "m4", "m5"}));
    EXPECT_EQ(Stored("LOG", 2), (std::vector<std::string>{"log notes", "m2"}));
    Call("DBSELECTAREA", {Item::integer(2)});
    EXPECT_EQ(Recno(), 2);
    EXPECT_EQ(errors_.size(), 1u);
}

// A memo of two pieces whose write is refused (in place of the go-ahead for its second
// piece): the flush ends at once with the one error, and the server keeps the old memo.
// A hang would show as the watchdog ending the test: the server has no idle limit.
TEST_P(HandlerWorkE2E, ARefusedMemoOfTwoPiecesEndsAtOnce)
{
    StartRefusing(REQ_WRITE_MEMO, 1);
    work_ = [] { Call("DBGOTO", {Item::integer(2)}); };
    const std::string notes(9000, 'n');
    Call("DBGOTO", {Item::integer(1)});
    Put(3, notes);
    Commit();
    ExpectRefusedOnce();
    EXPECT_EQ(Stored("T", 2)[0], Retried() ? notes : "m1");
    EXPECT_EQ(Recno(), 1);
    EXPECT_EQ(Call("FIELDGET", {Item::integer(3)}).asText(), Retried() ? notes : "m1");
    EXPECT_EQ(errors_.size(), 1u);
}

// The handler closes T, whose skip was refused: the skip fails, T is not touched again,
// and the program goes on in LOG.
TEST_P(HandlerWorkE2E, AHandlerThatClosesTheFailingArea)
{
    StartRefusing(REQ_SKIP, 1);
    work_ = [] {
        Call("DBSELECTAREA", {Item::integer(1)});
        Call("DBCLOSEAREA");
        Call("DBSELECTAREA", {Item::integer(2)});
    };
    Call("DBGOTO", {Item::integer(1)});
    Call("DBSKIP", {Item::integer(1)});
    ASSERT_FALSE(errors_.empty());
    EXPECT_EQ(errors_[0].subCode, kServerError);
    EXPECT_FALSE(Call("USED").asLogical());
    Call("DBSELECTAREA", {Item::integer(2)});
    Call("DBGOTO", {Item::integer(2)});
    EXPECT_EQ(Get(2), "log2");
    Use("T");
    EXPECT_EQ(Forward(), (std::vector<int>{1, 2, 3, 4, 5}));
}

// T, on record 2, is closed; the server refuses the close and the handler appends to LOG.
// A close the handler lets pass by default leaves T open on the server, and so in the
// program, on its record; either way T closes in the end and opens again in area 1.
TEST_P(HandlerWorkE2E, ARefusedCloseLeavesTheTableOpen)
{
    StartRefusing(REQ_CLOSE_TABLE, 1);
    work_ = [] { Call("DBAPPEND"); };
    Call("DBGOTO", {Item::integer(2)});
    Call("DBCLOSEAREA");
    ExpectRefusedOnce();
    if (Retried()) {
        EXPECT_FALSE(Call("USED").asLogical());
    } else {
        ASSERT_TRUE(Call("USED").asLogical());
        EXPECT_EQ(Recno(), 2);
        EXPECT_EQ(Get(2), "t2");
        Call("DBCLOSEAREA");
        EXPECT_FALSE(Call("USED").asLogical());
    }
    Use("T");
    EXPECT_EQ(Call("SELECT").asLong(), 1);
    EXPECT_EQ(Forward(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Stored("LOG", 1).size(), 3u);
    EXPECT_EQ(errors_.size(), 1u);
}

// KELISIDX asks the server whether T has an order CUST; the question is refused and the
// handler moves LOG. A refusal let pass answers NIL, not the verdict read from LOG's move.
TEST_P(HandlerWorkE2E, ARefusedOrderQuestionIsNotAnsweredByTheHandlersMove)
{
    rt::registerModule(kel::IndexCodePageModule());
    StartRefusing(REQ_INDEX_EXISTS, 1);
    work_ = [] { Call("DBGOTO", {Item::integer(2)}); };
    const Item holds = Call("KELISIDX", {Item::text("T"), Item::text("CUST")});
    ExpectRefusedOnce();
    if (Retried()) {
        ASSERT_TRUE(holds.isLogical());
        EXPECT_FALSE(holds.asLogical());
    } else {
        EXPECT_TRUE(holds.isNil());
    }
    Call("DBSELECTAREA", {Item::integer(2)});
    EXPECT_EQ(Recno(), 2);
}

INSTANTIATE_TEST_SUITE_P(Drivers, HandlerWorkE2E,
                         ::testing::Values(Run{"KELNTX", rt::kAnswerDefault}, Run{"KELNTX", rt::kAnswerRetry},
                                           Run{"KELCDX", rt::kAnswerDefault}, Run{"KELCDX", rt::kAnswerRetry}),
                         e2e::DriverAnswerName);

}  // namespace
