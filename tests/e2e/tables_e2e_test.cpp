// Server tables end to end: the database functions of the language on both client
// drivers against the stand-in server on 127.0.0.1, in plain and scrambled sessions.
#include "client/drivers/ruzivare.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "client/startup/client_module.h"
#include "client/timer/timer.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfuncs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/set.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "platform/win32/sync.h"
#include "server/server.h"
#include "tests/win32/watchdog.h"
#include "wire/codes.h"

#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using e2e::Call;
using kel::Session;
using rt::Item;

// Twelve seeded customers, of which record 5 carries the deleted flag.
constexpr int kRecords = 12;
constexpr int kDeletedRecord = 5;

kelsrv::Table Customers()
{
    kelsrv::Table t;
    t.owner = "SALES";
    t.name = "CUSTOMER";
    t.columns = {{"NAME", kel::ColumnType::Character, 12, 0, {}}, {"ID", kel::ColumnType::Int32, 9, 0, {}},
                 {"BALANCE", kel::ColumnType::Double, 12, 2, {}}, {"ACTIVE", kel::ColumnType::Logical, 1, 0, {}},
                 {"SINCE", kel::ColumnType::Date, 8, 0, {}},      {"NOTES", kel::ColumnType::Memo, 10, 0, {}}};
    for (int r = 1; r <= kRecords; ++r) {
        kelsrv::Record rec;
        rec.values.resize(t.columns.size());
        rec.values[0].text = "Customer " + std::to_string(r);
        // ID is 1000 times the record number, and BALANCE is the record number plus 0.25; for
        // example, record 3 holds 3000 and 3.25.
        rec.values[1].integer = r * 1000;
        rec.values[2].number = r + 0.25;
        // Odd records are ACTIVE, so record 1, read first, is true.
        rec.values[3].logical = r % 2 == 1;
        // Days below 10 get a leading zero so SINCE always fills its eight characters.
        rec.values[4].text = "202403" + std::string(r < 10 ? "0" : "") + std::to_string(r);
        rec.values[5].text = "note " + std::to_string(r);
        rec.deleted = r == kDeletedRecord;
        t.records.push_back(std::move(rec));
    }
    return t;
}

class TablesE2E : public e2e::ServerTablesTest {
protected:
    // Every start seeds only the CUSTOMER table, with the given scramble seed.
    void Start(uint32_t scrambleSeed) { ServerTablesTest::Start(scrambleSeed, {Customers()}); }
    static std::string Trimmed(const Item& v) { return rt::trimRight(v.asText()); }
};

// Pairs a driver with a scramble seed; seed 0 marks a plain session in the trace.
struct Session2 {
    const char* driver;
    uint32_t seed;
};

TEST_F(TablesE2E, OpenReadSkipCreateAndCloseOnBothDrivers)
{
    // Each driver is run plain and scrambled. Every pass starts its own server, and the end of the
    // loop disconnects and drops it.
    for (const Session2 s :
         {Session2{"KELNTX", 0}, Session2{"KELCDX", 0}, Session2{"KELNTX", 0xC0FFEE}, Session2{"KELCDX", 0x5EED}}) {
        SCOPED_TRACE(std::string(s.driver) + (s.seed ? ", scrambled" : ", plain"));
        errors_.clear();
        Start(s.seed);
        // A drive, directory and extension around SALES\\CUSTOMER still resolve to the table, and
        // the alias comes out as CUSTOMER.
        Call("DBUSEAREA", {Item::logical(true), Item::text(s.driver), Item::text("C:\\DATA\\SALES\\CUSTOMER.DBF"),
                           Item(), Item::logical(true), Item::logical(false)});
        EXPECT_FALSE(Call("NETERR").asLogical());
        EXPECT_EQ(Trimmed(Call("ALIAS")), "CUSTOMER");
        EXPECT_EQ(Trimmed(Call("FIELDGET", {Item::integer(1)})), "Customer 1");
        EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asLong(), 1000);
        EXPECT_DOUBLE_EQ(Call("FIELDGET", {Item::integer(3)}).asDouble(), 1.25);
        EXPECT_TRUE(Call("FIELDGET", {Item::integer(4)}).asLogical());
        // Count starts at 1 for the record already read; the guard of kRecords + 1 stops a skip
        // that never reaches EOF.
        int count = 1;
        while (!Call("EOF").asLogical() && count <= kRecords + 1) {
            Call("DBSKIP", {Item::integer(1)});
            if (!Call("EOF").asLogical()) {
                ++count;
                EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asLong(), count * 1000);
            }
        }
        // All twelve records are visited, including deleted record 5, since SET DELETED is not
        // turned on in this test.
        EXPECT_EQ(count, kRecords);

        // Each row is name, type, length and decimals, the shape DBCREATE takes.
        Item structure = Item::array();
        for (const char* name : {"CODE", "LABEL"}) {
            Item row = Item::array();
            row.append(Item::text(name));
            row.append(Item::text("C"));
            row.append(Item::integer(8));
            row.append(Item::integer(0));
            structure.append(row);
        }
        EXPECT_TRUE(Call("DBCREATE", {Item::text("SALES\\CODES"), structure, Item::text(s.driver)}).asLogical());
        Call("DBUSEAREA", {Item::logical(true), Item::text(s.driver), Item::text("SALES\\CODES"), Item(),
                           Item::logical(false), Item::logical(false)});
        EXPECT_FALSE(Call("NETERR").asLogical());
        EXPECT_TRUE(Call("EOF").asLogical());  // a new table holds no record
        Call("DBCLOSEAREA");
        // Goes back to area 1, the CUSTOMER area, so that closing it leaves every slot of the area
        // table empty.
        Call("DBSELECTAREA", {Item::integer(1)});
        Call("DBCLOSEAREA");
        for (const kel::ClientArea* a : Session().areaTable)
            EXPECT_EQ(a, nullptr);
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description);
        // Disconnecting and dropping the server lets the next pass start a fresh session.
        kel::Disconnect(false);
        server_.reset();
    }
}

TEST_F(TablesE2E, ATableInExclusiveUseIsRefusedThroughNetErr)
{
    Start(0);
    Call("DBUSEAREA", {Item::logical(true), Item::text("KELNTX"), Item::text("SALES\\CUSTOMER"), Item(),
                       Item::logical(false), Item::logical(false)});
    EXPECT_FALSE(Call("NETERR").asLogical());
    Call("DBUSEAREA", {Item::logical(true), Item::text("KELCDX"), Item::text("SALES\\CUSTOMER"), Item::text("AGAIN"),
                       Item::logical(true), Item::logical(false)});
    // The exclusive open above makes this shared open fail through NETERR, with no error raised
    // and no area left behind.
    EXPECT_TRUE(Call("NETERR").asLogical());
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(Session().areaTable[1], nullptr);
}

// The runtime's structure functions and settings served by a client area.
TEST_F(TablesE2E, StructureAndSettingsOfAClientArea)
{
    Start(0);
    // SET 8 is EXCLUSIVE, and it returns the earlier setting; SET 11 below is DELETED.
    EXPECT_FALSE(Call("SET", {Item::integer(8), Item::logical(true)}).isNil());  // EXCLUSIVE
    Call("SET", {Item::integer(11), Item::logical(true)});                       // DELETED
    // With the shared argument left out, SET EXCLUSIVE decides, making this open exclusive.
    Call("DBUSEAREA", {Item::logical(true), Item::text("KELCDX"), Item::text("SALES\\CUSTOMER")});
    EXPECT_FALSE(Call("NETERR").asLogical());
    EXPECT_TRUE(Call("SET", {Item::integer(8)}).asLogical());

    struct Row {
        const char* name;
        const char* type;
        int len;
        int dec;
    };
    // Both Int32 and Double columns report as N, with their seeded lengths and decimals.
    const Row expected[] = {{"NAME", "C", 12, 0},  {"ID", "N", 9, 0},    {"BALANCE", "N", 12, 2},
                            {"ACTIVE", "L", 1, 0}, {"SINCE", "D", 8, 0}, {"NOTES", "M", 10, 0}};
    const Item structure = Call("DBSTRUCT");
    ASSERT_EQ(structure.len(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& row = structure.elements()[i].elements();
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0].asText(), expected[i].name);
        EXPECT_EQ(row[1].asText(), expected[i].type);
        EXPECT_EQ(row[2].asLong(), expected[i].len);
        EXPECT_EQ(row[3].asLong(), expected[i].dec);
        const Item n = Item::integer(int32_t(i + 1));
        EXPECT_EQ(Call("FIELDTYPE", {n}).asText(), expected[i].type);
        EXPECT_EQ(Call("FIELDLEN", {n}).asLong(), expected[i].len);
        EXPECT_EQ(Call("FIELDDEC", {n}).asLong(), expected[i].dec);
    }

    // SET DELETED ON passes the deleted record by.
    std::vector<int64_t> ids;
    for (int guard = 0; !Call("EOF").asLogical() && guard <= kRecords; ++guard) {
        ids.push_back(Call("FIELDGET", {Item::integer(2)}).asLong());
        Call("DBSKIP", {Item::integer(1)});
    }
    // Eleven records, without ID 5000, the seeded deleted record.
    EXPECT_EQ(ids.size(), size_t(kRecords - 1));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kDeletedRecord * 1000), 0);

    // SET EXCLUSIVE ON made the first open exclusive: a second open is refused.
    Call("DBUSEAREA", {Item::logical(true), Item::text("KELNTX"), Item::text("SALES\\CUSTOMER"), Item::text("AGAIN")});
    EXPECT_TRUE(Call("NETERR").asLogical());
    EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description);
}

// Moves, changes riding on them, appends, deletes and recalls through the database
// functions, read back by a second session.
TEST_F(TablesE2E, MovesUpdatesAppendsAndDeletesOnBothDrivers)
{
    for (const Session2 s :
         {Session2{"KELNTX", 0}, Session2{"KELCDX", 0}, Session2{"KELNTX", 0xC0FFEE}, Session2{"KELCDX", 0x5EED}}) {
        SCOPED_TRACE(std::string(s.driver) + (s.seed ? ", scrambled" : ", plain"));
        errors_.clear();
        Start(s.seed);
        // The shared pass appends a record and the exclusive pass then runs on the same server, so
        // the exclusive pass starts with 13 records.
        for (const bool shared : {true, false}) {
            SCOPED_TRACE(shared ? "shared" : "exclusive");
            Call("DBUSEAREA", {Item::logical(true), Item::text(s.driver), Item::text("SALES\\CUSTOMER"), Item(),
                               Item::logical(shared), Item::logical(false)});
            ASSERT_FALSE(Call("NETERR").asLogical());
            // An exclusive area counts the records it has seen: all of them at the end of data.
            Call("DBGOBOTTOM");
            const int32_t count = shared ? kRecords : kRecords + 1;
            EXPECT_EQ(Call("RECNO").asLong(), count);
            Call("DBSKIP", {Item::integer(1)});
            EXPECT_TRUE(Call("EOF").asLogical());
            EXPECT_EQ(Call("RECCOUNT").asLong(), count);
            Call("DBGOBOTTOM");
            const int rec = shared ? 5 : 6;
            Call("DBSKIP", {Item::integer(-2)});
            // Two back from the bottom: 10 in the shared pass, 11 in the exclusive one.
            EXPECT_EQ(Call("RECNO").asLong(), count - 2);
            Call("DBGOTO", {Item::integer(rec)});
            EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asLong(), rec * 1000);
            // The Int32 ID column takes 12.6 and reads back as 13 below.
            Call("FIELDPUT", {Item::integer(2), Item::number(12.6, 10, 1)});
            // "Changed shared" is 14 characters, cut to the 12 of NAME, which reads back as
            // "Changed shar".
            Call("FIELDPUT", {Item::integer(1), Item::text(shared ? "Changed shared" : "Changed")});
            // Moving away carries the pending changes to the server before the reread below.
            Call("DBGOTOP");
            EXPECT_TRUE(Call("BOF").asLogical() || Call("RECNO").asLong() == 1);
            Call("DBGOTO", {Item::integer(rec)});
            EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asLong(), 13);
            EXPECT_EQ(Trimmed(Call("FIELDGET", {Item::integer(1)})), shared ? "Changed shar" : "Changed");
            Call("DBDELETE");
            // A skip forward and back sends the delete and reads the flag back from the record.
            Call("DBSKIP", {Item::integer(1)});
            Call("DBSKIP", {Item::integer(-1)});
            EXPECT_TRUE(Call("DELETED").asLogical());
            Call("DBRECALL");
            Call("DBGOTOP");
            Call("DBGOTO", {Item::integer(rec)});
            EXPECT_FALSE(Call("DELETED").asLogical());

            Call("DBAPPEND");
            EXPECT_FALSE(Call("NETERR").asLogical());
            // The appended record comes after the last: 13 in the shared pass and 14 in the
            // exclusive one, and the count grows with it.
            EXPECT_EQ(Call("RECNO").asLong(), count + 1);
            EXPECT_EQ(Call("RECCOUNT").asLong(), count + 1);
            Call("FIELDPUT", {Item::integer(2), Item::integer(99)});
            Call("DBGOTOP");
            // Going top then bottom shows the new record, with ID 99, is the last in natural
            // order.
            Call("DBGOBOTTOM");
            EXPECT_EQ(Call("RECNO").asLong(), count + 1);
            EXPECT_EQ(Call("FIELDGET", {Item::integer(2)}).asLong(), 99);
            Call("DBSKIP", {Item::integer(1)});
            EXPECT_TRUE(Call("EOF").asLogical());
            Call("DBCLOSEAREA");
        }
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description);
        kel::Disconnect(false);
        server_.reset();
    }
}

}  // namespace
