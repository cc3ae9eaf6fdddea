// DBSTRUCT, FIELDTYPE, FIELDLEN and FIELDDEC on the test driver and on DBFNTX, and
// the SET() settings that change what the database functions do.
#include "memdriver.h"

#include "dbf_fixture.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfntx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace rt;
using namespace rt::db;
using memdrv::errors;
using memdrv::fn;
using memdrv::knobs;

namespace {

// One row of a structure array: field name, type letter, length and decimals.
struct Column {
    std::string name;
    std::string type;
    int64_t len, dec;
};

// Builds the four-element rows that DBCREATE takes. Length and decimals are narrowed to int32_t.
Item StructureOf(const std::vector<Column>& columns)
{
    Item s = Item::array();
    for (const Column& c : columns) {
        Item row = Item::array();
        for (Item v :
             {Item::text(c.name), Item::text(c.type), Item::integer(int32_t(c.len)), Item::integer(int32_t(c.dec))})
            row.append(v);
        s.append(row);
    }
    return s;
}

// Reads each row of a DBSTRUCT result back. It checks that the row has four elements and that the
// length and decimals are numeric, so a row of another shape fails the test.
std::vector<Column> Columns(const Item& structure)
{
    std::vector<Column> out;
    for (const Item& row : structure.elements()) {
        EXPECT_EQ(row.len(), 4u);
        const ItemArray& c = row.elements();
        EXPECT_TRUE(c[2].isNumeric() && c[3].isNumeric());
        out.push_back({c[0].asText(), c[1].asText(), c[2].asLong(), c[3].asLong()});
    }
    return out;
}

// Lets EXPECT_EQ compare whole vectors of Column.
bool operator==(const Column& a, const Column& b)
{
    return a.name == b.name && a.type == b.type && a.len == b.len && a.dec == b.dec;
}

// Each field as FIELDNAME, FIELDTYPE, FIELDLEN and FIELDDEC give it.
std::vector<Column> ColumnsOneByOne()
{
    std::vector<Column> out;
    int64_t count = fn("FCOUNT").asLong();
    // Field positions run from 1 to FCOUNT.
    for (int32_t n = 1; n <= count; ++n) {
        std::vector<Item> arg{Item::integer(n)};
        out.push_back({fn("FIELDNAME", arg).asText(), fn("FIELDTYPE", arg).asText(), fn("FIELDLEN", arg).asLong(),
                       fn("FIELDDEC", arg).asLong()});
    }
    return out;
}

// Fixture that registers both MEMDRV and DBFNTX. It gives each test its own directory under the
// temp path, named by process id and test name, and TearDown removes that directory.
class Structure : public testing::Test {
protected:
    void SetUp() override
    {
        memdrv::freshRuntime();
        ASSERT_EQ(memdrv::registerMemDriver(), 0);
        ASSERT_EQ(registerDbfNtx(), 0);
        dir_ = std::filesystem::temp_directory_path() / ("dbstruct_" + std::to_string(getpid()) + "_" +
                                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        memdrv::freshRuntime();
        std::filesystem::remove_all(dir_);
    }
    std::string path(const char* name) { return (dir_ / name).string(); }

    // The shared argument defaults to nil, so callers that omit it leave sharing to the SET in
    // force. An open counts as successful when the area is in use and NETERR is false.
    bool useNtx(const std::string& file, const char* alias, Item shared = Item())
    {
        fn("DBUSEAREA", {Item::logical(true), Item::text("DBFNTX"), Item::text(file), Item::text(alias), shared,
                         Item::logical(false), Item()});
        return fn("USED").asLogical() && !fn("NETERR").asLogical();
    }

    std::filesystem::path dir_;
};

TEST_F(Structure, TheTestDriverAnswersThroughItsFieldInfo)
{
    // The lower-case name is stored upper case, which is why the expected first field is NAME.
    const std::vector<Column> given = {{"name", "C", 20, 0}, {"PRICE", "N", 12, 2}, {"PAID", "L", 1, 0},
                                       {"SINCE", "D", 8, 0}, {"NOTES", "M", 10, 0}, {"QTY", "I", 4, 0}};
    ASSERT_TRUE(fn("DBCREATE", {Item::text("parts"), StructureOf(given), Item::text("MEMDRV"), Item::logical(true)})
                    .asLogical());
    std::vector<Column> expected = given;
    expected[0].name = "NAME";

    // Clearing the log leaves only the calls DBSTRUCT makes.
    knobs().log.clear();
    EXPECT_EQ(Columns(fn("DBSTRUCT")), expected);
    // DBSTRUCT asks fieldInfo four times per field, 24 calls for six fields. Entry 5 is field 2's
    // second query.
    ASSERT_EQ(knobs().log.size(), 4 * given.size());
    EXPECT_EQ(knobs().log[5], "fieldInfo 2 2");  // field 2, its type
    EXPECT_EQ(ColumnsOneByOne(), expected);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Structure, DbfntxAnswersFromTheTableHeader)
{
    dbffixture::writeDbf(path("cust.dbf"),
                         {{"CUSTNO", 'N', 6, 0},
                          {"NAME", 'C', 20, 0},
                          {"BALANCE", 'N', 10, 2},
                          {"SINCE", 'D', 8, 0},
                          {"ACTIVE", 'L', 1, 0},
                          {"NOTES", 'M', 10, 0}},
                         3);
    // The path has no extension, and DBUSEAREA finds cust.dbf.
    ASSERT_TRUE(useNtx(path("cust"), "CUST"));
    const std::vector<Column> expected = {{"CUSTNO", "N", 6, 0}, {"NAME", "C", 20, 0},  {"BALANCE", "N", 10, 2},
                                          {"SINCE", "D", 8, 0},  {"ACTIVE", "L", 1, 0}, {"NOTES", "M", 10, 0}};
    Item structure = fn("DBSTRUCT");
    EXPECT_EQ(Columns(structure), expected);
    EXPECT_EQ(ColumnsOneByOne(), expected);

    // The structure makes a table of the same fields on another driver.
    ASSERT_TRUE(fn("DBCREATE", {Item::text("copy"), structure, Item::text("MEMDRV"), Item::logical(true)}).asLogical());
    EXPECT_EQ(Columns(fn("DBSTRUCT")), expected);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Structure, NoAreaOrNoSuchFieldGivesEmptyAnswers)
{
    // With no area open, DBSTRUCT still gives an array, an empty one.
    EXPECT_TRUE(fn("DBSTRUCT").isArray());
    EXPECT_EQ(fn("DBSTRUCT").len(), 0u);
    // NQTY starts with N, so the second field is numeric, and both fields have width 10.
    memdrv::makeTable("cust", {"NAME", "NQTY"}, {});
    fn("DBUSEAREA", {Item::logical(true), Item::text("MEMDRV"), Item::text("cust")});
    ASSERT_TRUE(fn("USED").asLogical());
    fn("DBSELECTAREA", {Item::integer(2)});  // an empty area
    ASSERT_FALSE(fn("USED").asLogical());
    EXPECT_EQ(fn("DBSTRUCT").len(), 0u);
    EXPECT_EQ(fn("FIELDTYPE", {Item::integer(1)}).asText(), "");
    fn("DBSELECTAREA", {Item::integer(1)});

    // Position 0, a position past the two fields, a negative position, a text and nil each give an
    // empty type and numeric zeros, without raising errors.
    for (Item bad : {Item::integer(0), Item::integer(3), Item::integer(-1), Item::text("1"), Item()}) {
        std::vector<Item> arg{bad};
        Item type = fn("FIELDTYPE", arg), len = fn("FIELDLEN", arg), dec = fn("FIELDDEC", arg);
        EXPECT_TRUE(type.isString() && type.asText().empty());
        EXPECT_TRUE(len.isNumeric() && len.asLong() == 0);
        EXPECT_TRUE(dec.isNumeric() && dec.asLong() == 0);
    }
    EXPECT_EQ(fn("FIELDTYPE", {Item::integer(2)}).asText(), "N");
    // A non-integer numeric 1.0 is accepted as position 1.
    EXPECT_EQ(fn("FIELDLEN", {Item::number(1.0)}).asLong(), 10);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Structure, SetExclusiveDecidesHowAnOpenShares)
{
    dbffixture::writeDbf(path("cust.dbf"), {{"CUSTNO", 'N', 6, 0}}, 1);
    // SET returns the previous value (on) and accepts the text OFF. With exclusive off, the second
    // open of the same file also succeeds.
    EXPECT_TRUE(fn("SET", {Item::integer(8), Item::text("OFF")}).asLogical());  // was on
    ASSERT_TRUE(useNtx(path("cust"), "FIRST"));
    EXPECT_TRUE(useNtx(path("cust"), "SECOND"));
    fn("DBCLOSEALL");
    // SET returns false, the previous value. With exclusive on, the second open of an already open
    // file fails.
    EXPECT_FALSE(fn("SET", {Item::integer(8), Item::logical(true)}).asLogical());
    ASSERT_TRUE(useNtx(path("cust"), "FIRST"));
    EXPECT_FALSE(useNtx(path("cust"), "SECOND"));
}

TEST_F(Structure, SetDeletedHidesDeletedRecords)
{
    memdrv::makeTable("cust", {"NAME"}, {{Item::text("ADAMS")}, {Item::text("BROWN")}, {Item::text("CLARK")}});
    fn("DBUSEAREA", {Item::logical(true), Item::text("MEMDRV"), Item::text("cust")});
    fn("DBGOTO", {Item::integer(2)});
    fn("DBDELETE");
    auto walk = [] {
        std::string names;
        for (fn("DBGOTOP"); !fn("EOF").asLogical(); fn("DBSKIP"))
            names += fn("FIELDGET", {Item::integer(1)}).asText() + " ";
        return names;
    };
    EXPECT_EQ(walk(), "ADAMS BROWN CLARK ");
    // SET 11 accepts the text "on" as well as a logical.
    fn("SET", {Item::integer(11), Item::text("on")});
    EXPECT_EQ(walk(), "ADAMS CLARK ");
    fn("SET", {Item::integer(11), Item::logical(false)});
    EXPECT_EQ(walk(), "ADAMS BROWN CLARK ");
}

}  // namespace
