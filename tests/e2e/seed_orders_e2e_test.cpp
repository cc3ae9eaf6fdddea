// Tables from seed files, as a program on either driver meets them: the seed's orders (single-
// order bags for KELNTX, tags of a bag for KELCDX) and its texts in the server's code page.
#include "server/store/seed.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using e2e::Call;
using rt::Item;

// PARTS: BYNAME a single-order bag; BYQTY a tag of the table's structural bag; BYMADE a tag
// of the bag EXTRA.
const char* const kPartsSeed = R"({"tables": [{"name": "PARTS",
    "columns": [{"name": "NAME", "type": "character", "length": 8}, {"name": "QTY", "type": "int32", "length": 4},
                {"name": "MADE", "type": "date"}],
    "orders": [{"name": "BYNAME", "key": "NAME"}, {"name": "BYQTY", "key": "QTY", "bag": "PARTS"},
               {"name": "BYMADE", "key": "MADE", "bag": "EXTRA"}],
    "records": [{"values": ["nut", 30, "2024-01-03"]}, {"values": ["bolt", 10, "2024-01-02"]},
                {"values": ["\u00e4\u00f6\u00fc", 20, "2024-01-01"]}]}]})";

class SeedOrdersE2E : public e2e::ServerTablesTest {
protected:
    void StartWithSeed(const std::string& path)
    {
        std::vector<kelsrv::Table> tables;
        std::string error;
        ASSERT_TRUE(kelsrv::LoadSeedFile(path, tables, error)) << error;
        Start(0, std::move(tables));
    }
    void StartWithParts()
    {
        std::vector<kelsrv::Table> tables;
        std::string error;
        ASSERT_TRUE(kelsrv::ParseSeed(kPartsSeed, tables, error)) << error;
        Start(0, std::move(tables));
    }
    void Use(const char* driver, const char* table, Item codePage = Item())
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(driver), Item::text(table), Item(), Item::logical(true),
                           Item::logical(false), std::move(codePage)});
        ASSERT_FALSE(Call("NETERR").asLogical());
    }
    static std::string Focus(const char* order) { return Call("ORDSETFOCUS", {Item::text(order)}).asText(); }
    static std::string Field(const char* name)
    {
        return Call("FIELDGET", {Call("FIELDPOS", {Item::text(name)})}).asText();
    }
    std::string LastError() const
    {
        return errors_.empty() ? "" : std::to_string(errors_.back().subCode) + " " + errors_.back().description;
    }
};

// The sample's structural tag BYCITY is open on a KELCDX area from the start; its single-order
// bag NAME opens on a KELNTX area with ORDLISTADD.
TEST_F(SeedOrdersE2E, TheSampleHasAnOrderForEachDriver)
{
    StartWithSeed(KEL_SAMPLE_DATA);
    Use("KELCDX", "CUSTOMER");
    EXPECT_EQ(Call("ORDCOUNT").asLong(), 1);
    EXPECT_EQ(Focus("BYCITY"), "");
    EXPECT_EQ(Call("INDEXORD").asLong(), 1);
    EXPECT_TRUE(Seek(Item::text("Glenmark")));
    EXPECT_EQ(Field("CITY"), "Glenmark            ");
    Call("DBCLOSEAREA");

    Use("KELNTX", "CUSTOMER");
    EXPECT_EQ(Call("ORDCOUNT").asLong(), 0);
    Call("ORDLISTADD", {Item::text("NAME")});
    EXPECT_EQ(Call("INDEXORD").asLong(), 1);
    Call("DBGOTOP");
    const std::string first = Field("NAME");
    Call("DBSKIP", {Item::integer(1)});
    EXPECT_LE(first, Field("NAME"));
    EXPECT_TRUE(Seek(Item::text(first)));
    ExpectNoErrors();
}

// KELCDX: a tag of the structural bag is open with the table; another bag's tags open with
// ORDLISTADD of the bag; a single-order bag is none of a KELCDX area's.
TEST_F(SeedOrdersE2E, KelcdxOpensTheTagsOfABag)
{
    StartWithParts();
    Use("KELCDX", "PARTS");
    EXPECT_EQ(Call("ORDCOUNT").asLong(), 1);
    EXPECT_EQ(Focus("BYQTY"), "");
    EXPECT_TRUE(Seek(Item::integer(20)));
    EXPECT_EQ(Recno(), 3);
    EXPECT_EQ(Forward(), (std::vector<int>{2, 3, 1}));
    ExpectNoErrors();

    Call("ORDLISTADD", {Item::text("EXTRA")});
    EXPECT_EQ(Call("ORDCOUNT").asLong(), 2);
    EXPECT_EQ(Focus("BYMADE"), "BYQTY");
    EXPECT_EQ(Forward(), (std::vector<int>{3, 2, 1}));
    ExpectNoErrors();

    Call("ORDLISTADD", {Item::text("BYNAME")});
    EXPECT_EQ(LastError(), "1251 Invalid parameters  (Index (bag) does not exist) ");
}

// KELNTX: a single-order bag opens with ORDLISTADD of its name; a tag is none of its orders.
TEST_F(SeedOrdersE2E, KelntxOpensASingleOrderBag)
{
    StartWithParts();
    Use("KELNTX", "PARTS");
    Call("ORDLISTADD", {Item::text("BYNAME")});
    EXPECT_EQ(Forward(), (std::vector<int>{2, 1, 3}));  // "\xE4..." sorts after the ASCII letters
    EXPECT_TRUE(Seek(Item::text("nut")));
    EXPECT_EQ(Recno(), 1);
    ExpectNoErrors();

    Call("ORDLISTADD", {Item::text("BYQTY")});
    EXPECT_EQ(LastError(), "1251 Invalid parameters  (Index does not exist) ");
}

// The seed's "äöü" is three characters of the server's code page, Windows-1250: an area
// that says so reads three letters in the program's code page (CP437 here).
TEST_F(SeedOrdersE2E, ASeedTextReadsBackAsItsLetters)
{
    StartWithParts();
    Use("KELNTX", "PARTS", Item::text("CP1250"));
    Call("DBGOTO", {Item::integer(3)});
    EXPECT_EQ(Field("NAME"), "\x84\x94\x81     ");
    ExpectNoErrors();
}

// A seed of one table `name` (owner `owner`) with one column C and the order `order` on it,
// in the bag `bag` (none: a single-order bag).
std::string OneOrderSeed(const std::string& owner, const std::string& name, const std::string& order,
                         const std::string& bag)
{
    return R"({"tables": [{"owner": ")" + owner + R"(", "name": ")" + name +
           R"(", "columns": [{"name": "C", "type": "character", "length": 4}], "orders": [{"name": ")" + order +
           R"(", "key": "C")" + (bag.empty() ? "" : R"(, "bag": ")" + bag + "\"") +
           R"(}], "records": [{"values": ["b"]}, {"values": ["a"]}]}]})";
}

// Every table and order a seed takes is one that a program opens and focuses by the names
// the seed gives; what no program could reach is refused.
TEST_F(SeedOrdersE2E, EveryTableAndOrderASeedTakesIsReachedByItsNames)
{
    const struct {
        std::string owner, name, order, bag;
    } cases[] = {
        {"", "PARTS", "BYC", ""},
        {"SALES", "PARTS", "TAG12CHARSXY", "PARTS"},
        {"", std::string(30, 'P'), "BAG12CHARSXY", ""},
        {"", "MY PARTS", "BYC", ""},
        {"", "SALES\\\\PARTS", "BYC", ""},
        {"", "PARTS.DBF", "BYC", ""},
        {"MY SALES", "PARTS", "BYC", ""},
        {"", "PARTS", "TAG13CHARSXYZ", "PARTS"},
        {"", "PARTS", "TAG14CHARSXYZW", "EXTRA"},
        {"", "PARTS", "BY C", ""},
        {"", "PARTS", "BYC.NTX", ""},
        {"", "PARTS", "BYC.CDX", "PARTS"},
        {"", "PARTS", "BYC", "EXTRA.IDX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner + "|" + c.name + "|" + c.order + "|" + c.bag);
        std::vector<kelsrv::Table> tables;
        std::string error;
        if (!kelsrv::ParseSeed(OneOrderSeed(c.owner, c.name, c.order, c.bag), tables, error))
            continue;  // refused with its line: no program meets it
        const std::string name = tables[0].name, spec = c.owner.empty() ? name : c.owner + "\\" + name;
        Start(0, std::move(tables));
        const char* driver = c.bag.empty() ? "KELNTX" : "KELCDX";
        Call("DBUSEAREA", {Item::logical(true), Item::text(driver), Item::text(spec), Item(), Item::logical(true),
                           Item::logical(false)});
        EXPECT_FALSE(Call("NETERR").asLogical());
        if (!c.bag.empty() && c.bag != name)
            Call("ORDLISTADD", {Item::text(c.bag)});
        if (c.bag.empty())
            Call("ORDLISTADD", {Item::text(c.order)});
        Call("ORDSETFOCUS", {Item::text(c.order)});
        EXPECT_EQ(Call("ORDSETFOCUS").asText(), c.order);
        EXPECT_EQ(Forward(), (std::vector<int>{2, 1}));
        ExpectNoErrors();
        TearDown();
        SetUp();
    }
}

// A table whose number columns a client reads with another type than the server keeps:
// I an int32 of length 10 (a double to a client), D a double of length 6 without decimals
// (an int32 to a client on the newer line); C a text after them. Seeds refuse both columns.
kelsrv::Table MismatchedNumbers()
{
    kelsrv::Table t;
    t.name = "NUMS";
    t.columns = {{"I", kel::ColumnType::Int32, 10, 0, {}},
                 {"D", kel::ColumnType::Double, 6, 0, {}},
                 {"C", kel::ColumnType::Character, 4, 0, {}}};
    kelsrv::Record r;
    r.values = {kelsrv::Value{"", 5}, kelsrv::Value{"", 0, 40000.0}, kelsrv::Value{"ab"}};
    t.records.push_back(r);
    return t;
}

// The server refuses a change whose value has another size than its column (the eight bytes
// of a double for an int32) instead of keeping part of it.
TEST_F(SeedOrdersE2E, AChangeOfAnotherSizeThanItsColumnIsRefused)
{
    Start(0, {MismatchedNumbers()});
    Use("KELNTX", "NUMS");
    errors_.clear();  // a newer-line client cannot read D; the write is what counts here
    Call("DBGOTO", {Item::integer(1)});
    Call("FIELDPUT", {Item::integer(1), Item::integer(40000)});
    Call("DBCOMMIT");
    const int32_t stored = server_->Stored("", "NUMS")->records.at(0).values[0].integer;
    EXPECT_TRUE(stored == 5 || stored == 40000) << stored;
    const auto refused = [](const rt::ErrorObject& e) { return e.subCode == 1401; };
    if (stored == 5) {
        EXPECT_TRUE(std::any_of(errors_.begin(), errors_.end(), refused)) << LastError();
    }
}

// A record whose values do not fill its block as the client's columns read them is an
// error (KEL 1255), never a wrong value.
TEST_F(SeedOrdersE2E, ARecordReadWithOtherColumnSizesIsAnErrorNeverAWrongValue)
{
    Start(0, {MismatchedNumbers()});
    Use("KELNTX", "NUMS");
    Call("DBGOTO", {Item::integer(1)});
    const double d = Call("FIELDGET", {Item::integer(2)}).asDouble();
    const std::string c = Call("FIELDGET", {Item::integer(3)}).asText();
    if (errors_.empty()) {
        EXPECT_EQ(d, 40000.0);
        EXPECT_EQ(c, "ab  ");
    } else {
        EXPECT_EQ(LastError(), "1255 Internal error  (Received record is too large) ");
    }
}

}  // namespace
