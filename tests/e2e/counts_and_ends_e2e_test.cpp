// The record count and the ends of the data as an application sees them, through the
// language's functions on both client drivers against the stand-in server on 127.0.0.1:
// an exclusive area counts its records from the open on and after a pack, and empty
// data stands at both ends whatever the move.
#include "tests/e2e/server_tables_fixture.h"

#include "platform/runtime/db/dbfuncs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using e2e::Call;
using e2e::Numbers;
using rt::Item;

const char* const kDrivers[] = {"KELNTX", "KELCDX"};

// Skips the three-letter prefix of the driver's name, so "KELNTX" with base "COUNT" gives
// "COUNT_NTX", the name the test seeds on the server.
std::string TableOf(const char* driver, const char* base) { return std::string(base) + "_" + (driver + 3); }

class CountsAndEndsE2E : public e2e::ServerTablesTest {
protected:
    // Opens the table in a new area with no alias, shared or exclusive as asked and not read-only;
    // it succeeds when NETERR() reports no failure afterwards.
    bool Use(const char* driver, const std::string& path, bool shared)
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(driver), Item::text(path), Item(), Item::logical(shared),
                           Item::logical(false)});
        return !Call("NETERR").asLogical();
    }
    int64_t Int(const char* fn, std::vector<Item> args = {}) { return Call(fn, std::move(args)).asLong(); }
    // The first field, which in these tables holds the record's original number, as the check at
    // record 1 shows.
    int64_t N() { return Int("FIELDGET", {Item::integer(1)}); }
    void GoTo(int r) { Call("DBGOTO", {Item::integer(r)}); }
    void PutN(int v) { Call("FIELDPUT", {Item::integer(1), Item::integer(v)}); }
};

TEST_F(CountsAndEndsE2E, AnExclusiveAreaCountsItsRecordsFromTheOpenOnAndAfterAPack)
{
    // Both drivers' tables are seeded with 60 records each, so every count below starts from 60
    // whichever driver runs.
    Start(0, {Numbers("COUNT_NTX", 60), Numbers("COUNT_CDX", 60)});
    for (const char* driver : kDrivers) {
        SCOPED_TRACE(driver);
        ASSERT_TRUE(Use(driver, TableOf(driver, "COUNT"), false));
        EXPECT_EQ(Int("RECCOUNT"), 60);
        EXPECT_EQ(Int("LASTREC"), 60);
        EXPECT_EQ(Int("ORDKEYCOUNT"), 60);  // natural order
        Call("DBGOBOTTOM");
        EXPECT_EQ(Int("RECCOUNT"), 60);
        // The append lands past the last record, at 61, and the count follows it only once the new
        // record has been sent.
        Call("DBAPPEND");
        EXPECT_EQ(Int("RECNO"), 61);
        PutN(610);
        GoTo(1);  // sends the new record and moves
        EXPECT_EQ(Int("RECNO"), 1);
        EXPECT_EQ(N(), 1);
        PutN(100);
        Call("DBCOMMIT");
        GoTo(61);
        EXPECT_EQ(N(), 610);
        GoTo(1);
        EXPECT_EQ(N(), 100);
        EXPECT_EQ(Int("RECCOUNT"), 61);

        // Deletes records 2 to 11, ten in all, so the pack leaves 61 - 10 = 51 records.
        for (int r = 2; r <= 11; ++r) {
            GoTo(r);
            Call("DBDELETE");
        }
        Call("__DBPACK");
        EXPECT_EQ(Int("RECCOUNT"), 51);
        Call("DBAPPEND");
        EXPECT_EQ(Int("RECNO"), 52);
        PutN(520);
        // After the pack, records 1, 12, 13, 14 and 15 stand at positions 1 to 5, so position 5
        // holds the value 15.
        GoTo(5);
        EXPECT_EQ(N(), 15);
        PutN(555);
        GoTo(52);
        EXPECT_EQ(N(), 520);
        GoTo(5);
        EXPECT_EQ(N(), 555);
        EXPECT_EQ(Int("RECCOUNT"), 52);
        EXPECT_TRUE(errors_.empty());
        Call("DBCLOSEAREA");
    }
}

TEST_F(CountsAndEndsE2E, EmptyDataStandsAtBothEndsAfterEveryMove)
{
    Start(0x5151, {Numbers("EMPTY_NTX", 0), Numbers("EMPTY_CDX", 0)});
    // Every move, including a skip of zero and a go-to past the data, must leave the area at both
    // ends.
    const std::pair<const char*, std::vector<Item>> moves[] = {
        {"DBGOTOP", {}},
        {"DBSKIP", {Item::integer(-1)}},
        {"DBSKIP", {Item::integer(1)}},
        {"DBSKIP", {Item::integer(1)}},
        {"DBGOBOTTOM", {}},
        {"DBSKIP", {Item::integer(-1)}},
        {"DBSKIP", {Item::integer(0)}},
        {"DBGOTO", {Item::integer(3)}},
        {"DBSKIP", {Item::integer(-2)}},
    };
    for (const char* driver : kDrivers)
        for (const bool shared : {true, false}) {
            SCOPED_TRACE(std::string(driver) + (shared ? " shared" : " exclusive"));
            ASSERT_TRUE(Use(driver, TableOf(driver, "EMPTY"), shared));
            for (const auto& [fn, args] : moves) {
                SCOPED_TRACE(fn);
                Call(fn, args);
                EXPECT_TRUE(Call("BOF").asLogical());
                EXPECT_TRUE(Call("EOF").asLogical());
                // With no records, the position past the end is LASTREC() + 1, which is 1.
                EXPECT_EQ(Int("RECNO"), 1);
            }
            int processed = 0;
            Call("DBSKIP", {Item::integer(-1)});
            // The guard stops the loop after three turns, so an EOF() that never turns true fails
            // the count instead of hanging the test.
            for (int guard = 0; !Call("EOF").asLogical() && guard < 3; ++guard) {
                ++processed;
                Call("DBSKIP", {Item::integer(1)});
            }
            EXPECT_EQ(processed, 0);
            EXPECT_EQ(Int("RECCOUNT"), 0);
            EXPECT_TRUE(errors_.empty());
            Call("DBCLOSEAREA");
        }
}

}  // namespace
