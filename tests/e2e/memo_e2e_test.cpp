// Memo texts end to end against the stand-in server on 127.0.0.1, on both client drivers
// in plain and scrambled sessions: texts of 0 to 65535 bytes written in pieces and read
// back through FIELDGET after the record was left and found again.
#include "client/drivers/client_area.h"
#include "client/drivers/ruzivare.h"
#include "client/memo/memo_transfer.h"
#include "client/memo/memo_value.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "client/startup/client_module.h"
#include "client/timer/timer.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/error.h"
#include "platform/runtime/set.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "platform/win32/sync.h"
#include "server/server.h"
#include "tests/win32/watchdog.h"

#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using e2e::Call;
using kel::Session;
using rt::Item;

constexpr uint16_t kMemoColumn = 1;  // NOTES, from 0

// Two records, ID 1 and 2 with memos "note 1" and "note 2"; the tests read the record they did not
// write and expect its seeded text back, which shows a write touched only its own record.
kelsrv::Table Notes()
{
    kelsrv::Table t;
    t.name = "NOTES";
    t.columns = {{"ID", kel::ColumnType::Int32, 9, 0, {}}, {"NOTES", kel::ColumnType::Memo, 10, 0, {}}};
    for (int r = 1; r <= 2; ++r) {
        kelsrv::Record rec;
        // Both value slots must exist before they are indexed: slot 0 holds the integer ID and
        // slot 1 the memo text.
        rec.values.resize(2);
        rec.values[0].integer = r;
        rec.values[1].text = "note " + std::to_string(r);
        t.records.push_back(std::move(rec));
    }
    return t;
}

// Builds a text of n printable characters from 32 to 126. For seed 0, i = 0 gives ' ' and i = 1
// gives ' ' + 31, '?'. The seed shifts the pattern, so a stale text of another length or seed
// never compares equal.
std::string Text(size_t n, size_t seed)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(' ' + (i * 31 + seed) % 95);
    return s;
}

class MemoE2E : public e2e::ServerTablesTest {
protected:
    // Every session of these tests serves only the NOTES table; only the scramble seed varies.
    void Start(uint32_t scrambleSeed) { ServerTablesTest::Start(scrambleSeed, {Notes()}); }
};

// The write goes through WriteMemo directly, the read through FIELDGET.
TEST_F(MemoE2E, TextsOfEveryLengthRoundTripOnBothDriversPlainAndScrambled)
{
    struct Session2 {
        const char* driver;
        uint32_t seed;
    };
    // A seed of 0 runs a plain session and any other seed a scrambled one, as the trace label
    // shows.
    for (const Session2 s :
         {Session2{"KELNTX", 0}, Session2{"KELCDX", 0}, Session2{"KELNTX", 0xC0FFEE}, Session2{"KELCDX", 0x5EED}}) {
        SCOPED_TRACE(std::string(s.driver) + (s.seed ? ", scrambled" : ", plain"));
        // Cleared per session, so the check after DBCLOSEAREA sees only this session's errors.
        errors_.clear();
        Start(s.seed);
        Call("DBUSEAREA", {Item::logical(true), Item::text(s.driver), Item::text("NOTES"), Item(), Item::logical(true),
                           Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
        // Straight after the open, record 1 is current and shows its seeded memo, before anything
        // is written.
        const Item first = Call("FIELDGET", {Item::integer(2)});
        EXPECT_EQ(first.type(), rt::Type::Memo);
        EXPECT_EQ(first.asText(), "note 1");
        // The area is taken as a client area so the memo calls below can reach it directly.
        kel::ClientArea* area = kel::AsClient(rt::db::currentArea());
        for (size_t length :
             {size_t(0), size_t(1), size_t(8170), size_t(8171), size_t(16359), size_t(20000), size_t(65535)}) {
            SCOPED_TRACE(length);
            const std::string text = Text(length, length);
            // The text is staged first and then sent; both calls must return 0, or the lengths
            // after this one would test nothing.
            ASSERT_EQ(kel::PutMemoValue(area, kMemoColumn, text), 0);
            ASSERT_EQ(kel::WriteMemo(area, kMemoColumn, true), 0);
            // Leaving the record and reading record 2 shows that the write reached record 1 only;
            // DBGOTOP then finds record 1 again for the read-back.
            Call("DBSKIP", {Item::integer(1)});
            EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asText(), "note 2");
            Call("DBGOTOP");
            EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asText(), text);
        }
        Call("DBCLOSEAREA");
        // errors_[0] is read only when the list is not empty.
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description + " " + errors_[0].operation);
        // The session is ended and the server dropped, so the next loop's Start begins with fresh
        // tables.
        kel::Disconnect(false);
        server_.reset();
    }
}

// The application's road: FIELDPUT marks the memo changed, the next move sends the
// update, the text in pieces and then the move; FIELDGET reads it back after the record
// was left. A record appended in the session takes its own memo.
TEST_F(MemoE2E, FieldPutTextsTravelWithTheNextMoveOnBothDriversPlainAndScrambled)
{
    struct Run {
        const char* driver;
        uint32_t seed;
    };
    for (const Run s : {Run{"KELNTX", 0}, Run{"KELCDX", 0}, Run{"KELNTX", 0xBADC0DE}, Run{"KELCDX", 0x1234}}) {
        SCOPED_TRACE(std::string(s.driver) + (s.seed ? ", scrambled" : ", plain"));
        errors_.clear();
        Start(s.seed);
        Call("DBUSEAREA", {Item::logical(true), Item::text(s.driver), Item::text("NOTES"), Item(), Item::logical(true),
                           Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
        // Each round writes record 2 again, so every length replaces the text the round before
        // left.
        for (size_t length : {size_t(0), size_t(8170), size_t(8171), size_t(65535)}) {
            SCOPED_TRACE(length);
            const std::string text = Text(length, length + 7);
            Call("DBGOTO", {Item::integer(2)});
            // FIELDPUT answers with the value it was given.
            EXPECT_EQ(Call("FIELDPUT", {Item::integer(2), Item::text(text)}).asText(), text);
            Call("DBGOTOP");  // the change rides on this move
            // Record 1 keeps its seeded memo while record 2's change is sent.
            EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asText(), "note 1");
            Call("DBSKIP", {Item::integer(1)});
            // The skip must land on record 2 before its memo is read back.
            EXPECT_EQ(Call("RECNO").asLong(), 2);
            EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asText(), text);
        }
        Call("DBAPPEND");
        ASSERT_FALSE(Call("NETERR").asLogical());
        const int64_t added = Call("RECNO").asLong();
        const std::string text = Text(9000, 3);
        // The ID is set to the record's own number, so FIELDGET(1) can show that DBGOTO found the
        // right record.
        Call("FIELDPUT", {Item::integer(1), Item::integer(int32_t(added))});
        Call("FIELDPUT", {Item::integer(2), Item::text(text)});
        Call("DBCOMMIT");
        Call("DBGOTOP");
        EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asText(), "note 1");
        Call("DBGOTO", {Item::integer(int32_t(added))});
        EXPECT_EQ(Call("FIELDGET", {Item::integer(1)}).asLong(), added);
        EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asText(), text);
        Call("DBGOTO", {Item::integer(int32_t(added - 1))});
        // The record before the appended one must not show its text, so the appended record holds
        // a memo of its own.
        EXPECT_NE(Call("FIELDGET", {Item::integer(2)}).asText(), text);
        Call("DBCLOSEAREA");
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description + " " + errors_[0].operation);
        kel::Disconnect(false);
        server_.reset();
    }
}

// Under a handler that grants "default", a text above 64 KB is refused and leaves the
// column as it was: the record's other change is stored by the next commit, and the memo
// keeps the text the server holds.
TEST_F(MemoE2E, ARefusedTextLeavesTheMemoAsTheServerHoldsIt)
{
    // Every error in this test is answered with the default.
    errorAnswer_ = rt::kAnswerDefault;
    for (const char* driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        errors_.clear();
        Start(0);
        Call("DBUSEAREA", {Item::logical(true), Item::text(driver), Item::text("NOTES"), Item(), Item::logical(true),
                           Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
        // This change comes before the refused memo, so the commit below must still store it.
        Call("FIELDPUT", {Item::integer(1), Item::integer(41)});
        // 65536 bytes is one more than the limit: FIELDPUT yields NIL and raises exactly one
        // error.
        EXPECT_TRUE(Call("FIELDPUT", {Item::integer(2), Item::text(Text(65536, 1))}).isNil());
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subCode, 1253);
        EXPECT_EQ(errors_[0].operation, "PutValue");
        EXPECT_EQ(errors_[0].description, "Internal limit exceeded  (MEMO limited to 64K) ");
        // Cleared, so that the checks after the commit and the close see only errors raised after
        // the refusal.
        errors_.clear();
        Call("DBCOMMIT");
        EXPECT_TRUE(errors_.empty()) << errors_[0].description << " " << errors_[0].operation;
        // The skip and DBGOTOP leave record 1 and find it again, so both fields are read after the
        // commit.
        Call("DBSKIP", {Item::integer(1)});
        Call("DBGOTOP");
        EXPECT_EQ(Call("FIELDGET", {Item::integer(1)}).asLong(), 41);
        // The memo still holds the text the server has, not the refused one.
        EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asText(), "note 1");
        Call("DBCLOSEAREA");
        EXPECT_TRUE(errors_.empty()) << errors_[0].description << " " << errors_[0].operation;
        kel::Disconnect(false);
        server_.reset();
    }
}

}  // namespace
