// Table operations end to end: pack, zap, rename, drop and existence through the
// language's functions on both client drivers, against the stand-in server on 127.0.0.1.
#include "tests/e2e/server_tables_fixture.h"

#include "platform/runtime/db/dbfuncs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::Call;
using rt::Item;

// Eight records per table: N runs 1 to 8 and NAME runs from "item 8" down to "item 1", so the NAME
// order walks the records in reverse. Walk's guard is also derived from this count.
constexpr int kRecords = 8;
// Each test loops over both drivers. Path strips the first three characters, so each driver works
// on its own table and a drop or rename on one leaves the other alone.
const char* const kDrivers[] = {"KELNTX", "KELCDX"};

// DATA.<name>: N holds the record number, NAME a text; the order ITEMNAME runs on NAME.
kelsrv::Table Items(const std::string& name)
{
    kelsrv::Table t;
    t.owner = "DATA";
    t.name = name;
    t.columns = {{"N", kel::ColumnType::Int32, 4, 0, {}}, {"NAME", kel::ColumnType::Character, 8, 0, {}}};
    // Seeds the ITEMNAME order on NAME. The pack test puts it in control under KELNTX to check
    // that its keys follow the packed records.
    t.orders = {{1, "ITEMNAME", "NAME", 1, nullptr}};
    for (int r = 1; r <= kRecords; ++r) {
        kelsrv::Record rec;
        rec.values.resize(2);
        rec.values[0].integer = r;
        // Reversed names: record 1 gets "item 8" and record 8 gets "item 1".
        rec.values[1].text = "item " + std::to_string(kRecords + 1 - r);
        t.records.push_back(std::move(rec));
    }
    return t;
}

// driver + 3 skips the first three characters ("KEL"), so "KELNTX" gives "DATA\\ITEMS_NTX", one of
// the two tables Start seeds. The driver name must be at least three characters long.
std::string Path(const char* driver) { return std::string("DATA\\ITEMS_") + (driver + 3); }

class TableOpsE2E : public e2e::ServerTablesTest {
protected:
    // Seeds both tables on every start, whichever driver a test uses, so each driver loop begins
    // from the same eight records.
    void Start(uint32_t seed) { ServerTablesTest::Start(seed, {Items("ITEMS_NTX"), Items("ITEMS_CDX")}); }
    bool Use(const char* driver, const std::string& path, bool shared)
    {
        // Opens the table in a new area under no alias, shared or exclusive as asked. Failure
        // shows only through NETERR, which Use turns into its result.
        Call("DBUSEAREA", {Item::logical(true), Item::text(driver), Item::text(path), Item(), Item::logical(shared),
                           Item::logical(false)});
        return !Call("NETERR").asLogical();
    }
    // Opening a table the server does not have is refused: NETERR(), no error, no area.
    void ExpectNoSuchTable(const char* driver, const std::string& path)
    {
        // Clears earlier errors so the check below counts only what this open raised.
        errors_.clear();
        EXPECT_FALSE(Use(driver, path, true));
        EXPECT_FALSE(Call("USED").asLogical());
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description);
    }
    // N of every record from the top, in the area's order.
    std::vector<int64_t> Walk()
    {
        std::vector<int64_t> out;
        Call("DBGOTOP");
        // The guard caps the walk at 2 * kRecords + 1 rows. A skip that never reaches EOF then
        // fails the comparison instead of hanging the test.
        for (int guard = 0; !Call("EOF").asLogical() && guard <= 2 * kRecords; ++guard) {
            out.push_back(Call("FIELDGET", {Item::integer(1)}).asLong());
            Call("DBSKIP", {Item::integer(1)});
        }
        return out;
    }
    bool Exists(const char* driver, const std::string& table, const Item& index = Item())
    {
        // DBEXISTS takes the table, then an index (nil asks about the table alone), then the
        // driver.
        return Call("DBEXISTS", {Item::text(table), index, Item::text(driver)}).asLogical();
    }
};

TEST_F(TableOpsE2E, PackAfterDeletesKeepsTheOtherRecordsAndTheirChanges)
{
    Start(0);
    for (const char* driver : kDrivers) {
        SCOPED_TRACE(driver);
        ASSERT_TRUE(Use(driver, Path(driver), false));
        // Natural order, so that DBGOTO, the deletes and Walk all follow record numbers.
        Call("ORDSETFOCUS", {Item::integer(0)});
        for (int r : {2, 5}) {
            Call("DBGOTO", {Item::integer(r)});
            Call("DBDELETE");
        }
        Call("DBGOTO", {Item::integer(3)});
        Call("FIELDPUT", {Item::integer(2), Item::text("changed")});  // sent before the pack
        Call("__DBPACK");
        EXPECT_TRUE(errors_.empty());
        EXPECT_EQ(Call("RECNO").asLong(), 1);  // at the top
        // Records 2 and 5 are gone. N keeps its old values, so the area's record 2 is now the old
        // record 3, which is why "changed" is read back there.
        EXPECT_EQ(Walk(), (std::vector<int64_t>{1, 3, 4, 6, 7, 8}));
        EXPECT_EQ(Call("RECCOUNT").asLong(), 6);
        Call("DBGOTO", {Item::integer(2)});
        EXPECT_EQ(rt::trimRight(Call("FIELDGET", {Item::integer(2)}).asText()), "changed");
        if (std::string(driver) == "KELNTX") {
            // The order's keys follow the packed records: by NAME, "changed" first.
            Call("ORDLISTADD", {Item::text("ITEMNAME")});
            Call("ORDSETFOCUS", {Item::integer(1)});
            // Remaining names: N1 "item 8", N3 "changed", N4 "item 5", N6 "item 3", N7 "item 2",
            // N8 "item 1". Sorted, they give 3, 8, 7, 6, 4, 1.
            EXPECT_EQ(Walk(), (std::vector<int64_t>{3, 8, 7, 6, 4, 1}));
        }
        Call("DBCLOSEAREA");
    }
}

TEST_F(TableOpsE2E, ZapEmptiesTheTable)
{
    // A nonzero seed runs the session scrambled.
    Start(0x2A2A);  // scrambled
    for (const char* driver : kDrivers) {
        SCOPED_TRACE(driver);
        ASSERT_TRUE(Use(driver, Path(driver), false));
        Call("DBGOBOTTOM");
        Call("__DBZAP");
        EXPECT_TRUE(errors_.empty());
        EXPECT_TRUE(Call("EOF").asLogical());
        EXPECT_TRUE(Call("BOF").asLogical());
        EXPECT_EQ(Call("RECCOUNT").asLong(), 0);
        // Once the table is empty, the area sits at record 1 with both BOF and EOF set.
        EXPECT_EQ(Call("RECNO").asLong(), 1);
        Call("DBCLOSEAREA");
        // Reopening shared shows the zap reached the server, not just this area.
        ASSERT_TRUE(Use(driver, Path(driver), true));
        EXPECT_TRUE(Call("EOF").asLogical());
        EXPECT_EQ(Call("RECCOUNT").asLong(), 0);
        Call("DBCLOSEAREA");
    }
}

TEST_F(TableOpsE2E, PackAndZapOfASharedAreaAreRefused)
{
    Start(0);
    for (const char* driver : kDrivers) {
        SCOPED_TRACE(driver);
        errors_.clear();
        ASSERT_TRUE(Use(driver, Path(driver), true));
        Call("__DBPACK");
        Call("__DBZAP");
        ASSERT_EQ(errors_.size(), 2u);
        EXPECT_EQ(errors_[0].subsystem, driver);
        // Both refusals report the driver as subsystem. The record count below shows neither
        // operation touched the data.
        EXPECT_EQ(errors_[0].subCode, 1023);
        EXPECT_EQ(errors_[0].genCode, 0);
        EXPECT_EQ(errors_[0].operation, "dbPack");
        EXPECT_EQ(errors_[0].description, "Exclusive open required  (Cannot pack SHARED table) ");
        EXPECT_EQ(errors_[1].operation, "dbZap");
        EXPECT_EQ(errors_[1].description, "Exclusive open required  (Cannot zap SHARED table) ");
        EXPECT_EQ(Call("RECCOUNT").asLong(), kRecords);
        Call("DBCLOSEAREA");
    }
}

TEST_F(TableOpsE2E, ExistenceOfTablesAndIndexes)
{
    Start(0);
    for (const char* driver : kDrivers) {
        SCOPED_TRACE(driver);
        const std::string path = Path(driver);
        EXPECT_TRUE(Exists(driver, path));
        // An extension on the table name, with an empty index name, still finds the table.
        EXPECT_TRUE(Exists(driver, path + ".DBF", Item::text("")));
        EXPECT_FALSE(Exists(driver, "DATA\\NOSUCH"));
        // substr(5) drops "DATA\\", so this asks for the same table name under the OTHER owner.
        EXPECT_FALSE(Exists(driver, "OTHER\\" + path.substr(5)));  // another owner
    }
    const std::string ntx = Path("KELNTX"), cdx = Path("KELCDX");
    // For NTX, an index given with a drive and directory is still matched by its ITEMNAME file
    // name.
    EXPECT_TRUE(Exists("KELNTX", ntx, Item::text("C:\\IDX\\ITEMNAME.NTX")));
    EXPECT_FALSE(Exists("KELNTX", ntx, Item::text("nosuch.ntx")));
    // A CDX table's structural bag carries the table's name.
    EXPECT_TRUE(Exists("KELCDX", cdx, Item::text("ITEMS_CDX.CDX")));  // the structural bag
    EXPECT_FALSE(Exists("KELCDX", cdx, Item::text("OTHERBAG.CDX")));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(TableOpsE2E, DropRefusedWhileOpenThenDone)
{
    Start(0);
    for (const char* driver : kDrivers) {
        SCOPED_TRACE(driver);
        const std::string path = Path(driver);
        ASSERT_TRUE(Use(driver, path, true));
        // Refused while the table is open in this session.
        EXPECT_FALSE(Call("DBDROP", {Item::text(path), Item(), Item::text(driver)}).asLogical());
        Call("DBCLOSEAREA");
        // Asked to drop an index, it drops no table.
        EXPECT_FALSE(Call("DBDROP", {Item::text(path), Item::text("ITEMNAME"), Item::text(driver)}).asLogical());
        EXPECT_TRUE(Exists(driver, path));
        EXPECT_TRUE(Call("DBDROP", {Item::text(path), Item(), Item::text(driver)}).asLogical());
        EXPECT_FALSE(Exists(driver, path));
        // After the drop, an open fails through NETERR alone.
        ExpectNoSuchTable(driver, path);
    }
    EXPECT_TRUE(errors_.empty());
}

#if KEL_RT_SLOTS == 100
TEST_F(TableOpsE2E, RenameThenOpenByTheNewName)
{
    Start(0x77);
    for (const char* driver : kDrivers) {
        SCOPED_TRACE(driver);
        const std::string path = Path(driver);
        const std::string renamed = std::string("RENAMED_") + (driver + 3);
        EXPECT_TRUE(
            Call("DBRENAME", {Item::text(path), Item(), Item::text("ELSEWHERE\\" + renamed), Item::text(driver)})
                .asLogical());
        EXPECT_FALSE(Exists(driver, path));
        ASSERT_TRUE(Use(driver, "DATA\\" + renamed, true));  // the owner stays
        EXPECT_EQ(Call("RECCOUNT").asLong(), kRecords);
        EXPECT_FALSE(Call("DBRENAME", {Item::text("DATA\\" + renamed), Item(), Item::text("AGAIN"), Item::text(driver)})
                         .asLogical());  // open: refused
        Call("DBCLOSEAREA");
        // The old name no longer opens.
        ExpectNoSuchTable(driver, path);
    }
    EXPECT_TRUE(errors_.empty());
}
#endif

}  // namespace
