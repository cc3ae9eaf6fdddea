/*
 * Tests the seed loader. ParseSeed turns a JSON document into tables of columns, orders and
 * records, and LoadSeedFile does the same from a file. Most tests build small documents with
 * WithColumns and OneRecord, then check the stored values: dates as YYYYMMDD text, texts as
 * Windows-1250 bytes, defaults for missing values. Refusal tests check that parsing returns false,
 * leaves the table list empty and gives exactly one error line that names the place. RunKelsrv
 * starts the kelsrv binary with its standard error sent to a temporary file, so the last test can
 * check its exit code and message.
 */
#include "server/store/seed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Declared so that posix_spawn can hand the test's own environment to the child process.
extern char** environ;

namespace kelsrv {
namespace {

using kel::ColumnType;

// Loads the sample file at KEL_SAMPLE_DATA, a path given to the build, and checks its shape rather
// than its exact contents: one CUSTOMER table, at least 200 records, seven columns in a fixed type
// order, and three orders.
TEST(Seed, SampleFileHoldsTheCustomerTable)
{
    std::vector<Table> tables;
    std::string error;
    ASSERT_TRUE(LoadSeedFile(KEL_SAMPLE_DATA, tables, error)) << error;
    ASSERT_EQ(tables.size(), 1u);
    const Table& t = tables[0];
    EXPECT_EQ(t.name, "CUSTOMER");
    EXPECT_GE(t.records.size(), 200u);
    std::vector<ColumnType> types;
    for (const Column& c : t.columns)
        types.push_back(c.type);
    EXPECT_EQ(types,
              (std::vector<ColumnType>{ColumnType::Int32, ColumnType::Character, ColumnType::Character,
                                       ColumnType::Date, ColumnType::Logical, ColumnType::Double, ColumnType::Memo}));
    // A bool adds as 0 or 1, so `deleted` counts deleted records. Index 6 is the Memo column in
    // the type list above, so `memos` counts records whose memo is not empty.
    size_t deleted = 0, memos = 0;
    for (const Record& r : t.records) {
        deleted += r.deleted;
        memos += !r.values[6].text.empty();
    }
    EXPECT_GT(deleted, 0u);
    EXPECT_GT(memos, 0u);
    ASSERT_EQ(t.orders.size(), 3u);
    EXPECT_EQ(t.orders[2].bag, "CUSTOMER");  // a tag of the table's structural bag
}

// One document with one column of each type. The second record gives only four of the six values,
// and the first of those is null, so it shows the defaults for null and missing values.
TEST(Seed, ValuesByColumnType)
{
    const char* doc = R"({"tables": [{"owner": "ACME", "name": "T", "memoTranslated": false,
        "columns": [{"name": "C", "type": "character", "length": 5}, {"name": "I", "type": "int32", "length": 9},
                    {"name": "L", "type": "logical"}, {"name": "D", "type": "date"},
                    {"name": "M", "type": "memo", "memoTranslated": true},
                    {"name": "F", "type": "double", "length": 8, "decimals": 3}],
        "orders": [{"name": "BYI", "key": "i"}],
        "records": [{"values": ["abc", -99999999, true, "2024-03-05", "memo text", 1.25]},
                    {"values": [null, 7, false, ""], "deleted": true}]}]})";
    std::vector<Table> tables;
    std::string error;
    ASSERT_TRUE(ParseSeed(doc, tables, error)) << error;
    const Table& t = tables.at(0);
    EXPECT_EQ(t.owner, "ACME");
    // The table-level memoTranslated is false while the memo column's own flag is true, so the two
    // flags are kept apart.
    EXPECT_FALSE(t.memoTranslated);
    EXPECT_EQ(t.columns[4].memoTranslated, true);
    // The memo column gives no length, yet it reads back as 10.
    EXPECT_EQ(t.columns[4].length, 10);
    EXPECT_EQ(t.columns[5].decimals, 3);
    EXPECT_EQ(t.orders.at(0).column, 1u);
    // The first order gets id 1, not 0.
    EXPECT_EQ(t.orders.at(0).id, 1u);
    const Record& r = t.records.at(0);
    EXPECT_EQ(r.values[0].text, "abc");
    EXPECT_EQ(r.values[1].integer, -99999999);
    EXPECT_TRUE(r.values[2].logical);
    // The date "2024-03-05" is stored without its dashes as "20240305".
    EXPECT_EQ(r.values[3].text, "20240305");
    EXPECT_EQ(r.values[4].text, "memo text");
    EXPECT_EQ(r.values[5].number, 1.25);
    const Record& s = t.records.at(1);
    EXPECT_TRUE(s.deleted);
    EXPECT_EQ(s.values[0].text, "");
    // An empty date string becomes eight blanks, the width of a YYYYMMDD date.
    EXPECT_EQ(s.values[3].text, "        ");
    // The sixth value is missing from this record, so the double reads 0.0.
    EXPECT_EQ(s.values[5].number, 0.0);
}

// Wraps `columns` into a document with one table T. `rest` is spliced in after the column list and
// so must begin with a comma. For example, WithColumns("") gives a table with an empty column
// list.
std::string WithColumns(const std::string& columns, const std::string& rest = "")
{
    return R"({"tables": [{"name": "T", "columns": [)" + columns + "]" + rest + "}]}";
}

// Each case pairs a bad document with a fragment that must appear somewhere in the error. Exact
// error lines are checked later through ExpectRefused.
TEST(Seed, BadDocumentsGiveOneLineNamingTheFault)
{
    // A character column of length 3, so a 4-character value overflows it; repeating it gives a
    // duplicate name.
    const std::string c = R"({"name": "C", "type": "character", "length": 3})";
    const std::string i = R"({"name": "I", "type": "int32"})";
    const std::string d = R"({"name": "D", "type": "date"})";
    const struct {
        std::string doc;
        const char* says;
    } cases[] = {
        {"{\"tables\": [", "parse error"},
        {"[]", "not an object"},
        {"{}", "missing \"tables\""},
        {R"({"tables": [{"name": "T"}]})", "missing \"columns\""},
        {WithColumns(""), "at least one column"},
        {WithColumns(R"({"name": "X", "type": "float"})"), "type must be"},
        {WithColumns(R"({"name": "TWELVECHARSX", "type": "int32"})"), "1 to 11 characters"},
        {WithColumns(c + "," + c), "given twice"},
        {WithColumns(R"({"name": "C", "type": "character", "length": 70000})"), "0 to 65535"},
        {WithColumns(R"({"name": "C", "type": "character", "length": 0})"), "at least 1"},
        {WithColumns(i + R"(, {"name": "X", "type": "int32", "memoTranslated": true})"), "memo columns only"},
        {WithColumns(c, R"(, "records": [{"values": ["abcd"]}])"), "longer than the column"},
        {WithColumns(i, R"(, "records": [{"values": [2147483648]}])"), "does not fit 32 bits"},
        {WithColumns(i, R"(, "records": [{"values": [1.5]}])"), "not a whole number"},
        {WithColumns(i, R"(, "records": [{"values": [7.0]}])"), "not a whole number"},
        {WithColumns(d, R"(, "records": [{"values": ["05.03.2024"]}])"), "not YYYY-MM-DD"},
        {WithColumns(d, R"(, "records": [{"values": ["2024-13-05"]}])"), "no such month"},
        {WithColumns(i, R"(, "records": [{"values": [1, 2]}])"), "at most one value per column"},
        {WithColumns(i, R"(, "records": [{"values": [1], "deleted": "yes"}])"), "\"deleted\""},
        {WithColumns(i, R"(, "records": [[1]])"), "record 1: not an object"},
        {WithColumns(i, R"(, "orders": [{"name": "O", "key": "NOPE"}])"), "names no column"},
        {WithColumns(c + "," + i, R"x(, "orders": [{"name": "O", "key": "UPPER(C)+STR(I,6)"}])x"),
         "key \"UPPER(C)+STR(I,6)\" is an expression: a seed order takes a bare column"},
        {WithColumns(c, R"(, "orders": [{"name": "O", "key": "UPPER(("}])"),
         "key \"UPPER((\" could not be read (name expected at 8): a seed order takes a bare column"},
        {WithColumns(i, R"(, "orders": [{"name": "O", "key": "I"}, {"name": "P", "key": "i"}])"), "second order"},
        {R"({"tables": [{"name": "T", "columns": [{"name": "I", "type": "int32"}]},
                        {"name": "t", "columns": [{"name": "I", "type": "int32"}]}]})",
         "given twice"},
        {R"({"tables": [{"name": ")" + std::string(31, 'N') + R"(", "columns": []}]})", "1 to 30 characters"},
    };
    // Each failure must also leave `tables` empty and keep the error to one line, so a caller
    // never sees half-loaded tables or a multi-line message.
    for (const auto& k : cases) {
        std::vector<Table> tables;
        std::string error;
        EXPECT_FALSE(ParseSeed(k.doc, tables, error)) << k.doc;
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(tables.empty());
    }
}

// Table T with one column and one record holding `value`.
std::string OneRecord(const std::string& column, const std::string& value)
{
    // `value` is inserted raw into the JSON, so a caller can pass a quoted string, a number, or
    // even close the array and add keys (the "delete" case below does this).
    return WithColumns(column, R"(, "records": [{"values": [)" + value + "]}]");
}

// A refused document paired with the full error line it must produce.
struct Refusal {
    std::string doc;
    std::string says;  // the whole error line
};

// Unlike the fragment checks above, this compares the whole error line, so it pins the wording,
// the 1-based place and the quoting.
void ExpectRefused(const std::vector<Refusal>& cases)
{
    for (const Refusal& k : cases) {
        std::vector<Table> tables;
        std::string error;
        EXPECT_FALSE(ParseSeed(k.doc, tables, error)) << k.doc;
        EXPECT_EQ(error, k.says);
        EXPECT_TRUE(tables.empty());
    }
}

// Values the table would serve as something else than the file says, and keys that would
// be ignored: each refused with where it is and what is wrong.
TEST(Seed, ValuesThatDoNotFitAndUnknownKeysAreRefusedWithTheirPlace)
{
    const std::string d = R"({"name": "D", "type": "date"})";
    const std::string n3 = R"({"name": "N", "type": "int32", "length": 3})";
    const std::string f62 = R"({"name": "F", "type": "double", "length": 6, "decimals": 2})";
    // Record errors name the column by its name ("column D"), while column-definition errors use
    // its 1-based number ("column 1").
    const std::string at = "table 1 (T), record 1, column ";
    // Widths follow from the formatted value. For f62 (length 6, 2 decimals), 1234.5 is written as
    // 1234.50, 7 characters, and -999.99 is also 7. For n3, -100 takes 4. 2023 and 1900 are not
    // leap years (1900 is a century not divisible by 400). Six decimals need at least 8
    // characters: six digits, the dot and one whole digit.
    const std::vector<Refusal> cases = {
        {OneRecord(d, R"("2023-02-30")"), at + R"(D: date "2023-02-30" has no such month or day)"},
        {OneRecord(d, R"("2023-02-29")"), at + R"(D: date "2023-02-29" has no such month or day)"},
        {OneRecord(d, R"("1900-02-29")"), at + R"(D: date "1900-02-29" has no such month or day)"},
        {OneRecord(d, R"("2024-04-31")"), at + R"(D: date "2024-04-31" has no such month or day)"},
        {OneRecord(n3, "123456"), at + "N: value 123456 is wider than the column's 3 characters"},
        {OneRecord(n3, "-100"), at + "N: value -100 is wider than the column's 3 characters"},
        {OneRecord(f62, "1234.5"), at + "F: value 1234.5 is wider than the column's 6 characters (1234.50)"},
        {OneRecord(f62, "-999.99"), at + "F: value -999.99 is wider than the column's 6 characters (-999.99)"},
        {OneRecord(f62, "1.255"), at + "F: value 1.255 has more than the column's 2 decimals"},
        {WithColumns(R"({"name": "F", "type": "double", "length": 5, "decimals": 6})"),
         "table 1 (T), column 1: length 5 leaves no room for 6 decimals (at least 8)"},
        {WithColumns(R"({"name": "N", "type": "int32", "length": 0})"),
         R"(table 1 (T), column 1: "length" must be at least 1)"},
        {WithColumns(R"({"name": "C", "type": "character", "lenght": 30})"),
         R"(table 1 (T), column 1: unknown key "lenght" (known: name, type, length, decimals, memoTranslated))"},
        {WithColumns(R"({"name": "D", "type": "date", "length": 10})"),
         R"(table 1 (T), column 1: "length" is for character, int32 and double columns only)"},
        {WithColumns(R"({"name": "N", "type": "int32", "decimals": 2})"),
         R"(table 1 (T), column 1: "decimals" is for double columns only)"},
        {WithColumns(n3, R"(, "order": [{"name": "BYN", "key": "N"}])"),
         R"(table 1 (T): unknown key "order" (known: owner, name, memoTranslated, columns, orders, records))"},
        {OneRecord(n3, R"(1], "delete": [true)"),
         R"(table 1 (T), record 1: unknown key "delete" (known: values, deleted))"},
        {R"({"tables": [], "table": []})", R"(seed: unknown key "table" (known: tables))"},
        {WithColumns(n3, R"(, "orders": [{"name": "BYN", "column": "N", "bag": "T"}])"),
         R"(table 1 (T), order 1: unknown key "column" (known: name, key, bag))"},
    };
    // Every case above must be refused with exactly its listed line.
    ExpectRefused(cases);
}

// Seeds that a server would take and then serve wrongly, or that a client could not use:
// each refused with its place, naming the key at fault.
TEST(Seed, SeedsThatWouldMisbehaveAreRefused)
{
    // Three columns, one of them a memo, so orders can try to key on each type.
    const std::string c3 = R"({"name": "C", "type": "character", "length": 3})";
    const std::string i = R"({"name": "I", "type": "int32"})";
    const std::string m = R"({"name": "M", "type": "memo"})";
    const auto orders = [&](const std::string& list) {
        return WithColumns(c3 + "," + i + "," + m, ", \"orders\": " + list);
    };
    // Builds table T with a single int32 column named `name`, to test name rules.
    const auto column = [](const std::string& name) {
        return WithColumns(R"({"name": ")" + name + R"(", "type": "int32"})");
    };
    const std::string at = "table 1 (T), ";
    // Order names clash without regard to case or bag: "byc" repeats "BYC", and X in bag T repeats
    // X in bag B. An int32 column may be at most 9 wide and a double without decimals at least 10.
    // Year 0000 is refused. Texts must convert to Windows-1250; "äöüß" passes conversion but is 4
    // characters in a 3-character column.
    const std::vector<Refusal> cases = {
        {orders(R"([{"name": "BYC", "key": "C"}, {"name": "byc", "key": "I"}])"),
         at + "order 2: order name byc given twice"},
        {orders(R"([{"name": "X", "key": "C", "bag": "T"}, {"name": "X", "key": "I", "bag": "B"}])"),
         at + "order 2: order name X given twice"},
        {orders(R"([{"name": "BYM", "key": "m"}])"),
         at + R"(order 1: key "m" is a memo column: a memo cannot be a key)"},
        {orders(R"([{"name": "BYC", "key": 3}])"), at + R"(order 1: "key" is not a text)"},
        {orders(R"([{"name": "BYC", "key": "C", "bag": 3}])"), at + R"(order 1: "bag" is not a text)"},
        {orders(R"([{"name": "BYC", "key": "C", "bag": "ABCDEFGHIJKLM"}])"),
         at + R"(order 1: bag "ABCDEFGHIJKLM" must have 1 to 12 characters)"},
        {orders(R"([{"name": "ABCDEFGHIJKLMNO", "key": "C", "bag": "T"}])"),
         at + R"(order 1: name "ABCDEFGHIJKLMNO" must have 1 to 12 characters)"},
        {orders(R"([{"name": "ABCDEFGHIJKLM", "key": "C"}])"),
         at + R"(order 1: name "ABCDEFGHIJKLM" must have 1 to 12 characters)"},
        {column("MY NAME"),
         at + R"(column 1: name "MY NAME" is not a column name: a letter, then letters, digits or _)"},
        {column("1ABC"), at + R"(column 1: name "1ABC" is not a column name: a letter, then letters, digits or _)"},
        {column("A-B"), at + R"(column 1: name "A-B" is not a column name: a letter, then letters, digits or _)"},
        {column("_A"), at + R"(column 1: name "_A" is not a column name: a letter, then letters, digits or _)"},
        {WithColumns(R"({"name": "I", "type": "int32", "length": 40})"),
         at +
             R"(column 1: "length" 40 is more than an int32 column takes (at most 9: a client reads a wider one as a double))"},
        {WithColumns(R"({"name": "I", "type": "int32", "length": 10})"),
         at +
             R"(column 1: "length" 10 is more than an int32 column takes (at most 9: a client reads a wider one as a double))"},
        {WithColumns(R"({"name": "I", "type": "int32", "length": 11})"),
         at +
             R"(column 1: "length" 11 is more than an int32 column takes (at most 9: a client reads a wider one as a double))"},
        {WithColumns(R"({"name": "D", "type": "double", "length": 9, "decimals": 0})"),
         at +
             R"(column 1: "length" 9 is too narrow for a double column without decimals (at least 10: a client reads a narrower one as an int32))"},
        {WithColumns(R"({"name": "D", "type": "double", "length": 1, "decimals": 0})"),
         at +
             R"(column 1: "length" 1 is too narrow for a double column without decimals (at least 10: a client reads a narrower one as an int32))"},
        {OneRecord(R"({"name": "D", "type": "date"})", R"("0000-01-01")"),
         at + R"(record 1, column D: date "0000-01-01" has no such year (the first is 0001))"},
        {R"({"tables": [{"name": "T", "owner": 5, "columns": []}]})", R"(table 1 (T): "owner" is not a text)"},
        {R"({"tables": [{"name": 5, "columns": []}]})", R"(table 1: "name" is not a text)"},
        {OneRecord(c3, R"("ma\u00f1")"),
         at + "record 1, column C: text \"ma\u00f1\" has \"\u00f1\", which the server's code page Windows-1250 lacks"},
        {OneRecord(m, R"("\u65e5")"),
         at + "record 1, column M: text \"\u65e5\" has \"\u65e5\", which the server's code page Windows-1250 lacks"},
        {OneRecord(c3, R"("\u00e4\u00f6\u00fc\u00df")"),
         at + "record 1, column C: text longer than the column's 3 characters"},
    };
    // Every case above must be refused with exactly its listed line.
    ExpectRefused(cases);
}

// Names that no client reaches, each refused with its place and the name as the seed gives
// it: a client cuts order names to 12 characters, ends a name at a blank, \, / or :, and
// drops its driver's extension (.DBF from a table, .NTX from a single-order bag, .CDX or
// .IDX from a tag or bag).
TEST(Seed, NamesNoClientReachesAreRefused)
{
    const std::string c = R"({"name": "C", "type": "character", "length": 3})";
    // Builds a one-table document with the given owner and table name, and column C.
    const auto table = [&](const std::string& owner, const std::string& name) {
        return R"({"tables": [{"owner": ")" + owner + R"(", "name": ")" + name + R"(", "columns": [)" + c + "]}]}";
    };
    // Builds table T with one order keyed on C; when `bag` is empty, the "bag" key is left out
    // entirely.
    const auto order = [&](const std::string& name, const std::string& bag) {
        return WithColumns(c, R"(, "orders": [{"name": ")" + name + R"(", "key": "C")" +
                                  (bag.empty() ? "" : R"(, "bag": ")" + bag + "\"") + "}]");
    };
    // The shared tail of every blank, \, / or : refusal, which follows the quoted name.
    const std::string blank = R"(" has a blank, \, / or :, where a client ends the name: no client reaches it)";
    const std::string at = "table 1 (T), order 1: ";
    const std::vector<Refusal> cases = {
        {order("TAG13CHARSXYZ", "T"), at + R"(name "TAG13CHARSXYZ" must have 1 to 12 characters)"},
        {order("TAG14CHARSXYZW", "B"), at + R"(name "TAG14CHARSXYZW" must have 1 to 12 characters)"},
        {table("", "MY PARTS"), R"(table 1 (MY PARTS): name "MY PARTS)" + blank},
        {table("", R"(SALES\\PARTS)"), R"(table 1 (SALES\PARTS): name "SALES\PARTS)" + blank},
        {table("", "A/B"), R"(table 1 (A/B): name "A/B)" + blank},
        {table("", "C:T"), R"(table 1 (C:T): name "C:T)" + blank},
        {table("", "parts.dbf"),
         R"(table 1 (parts.dbf): name "parts.dbf" ends in .DBF, which a client drops from the name: no client reaches it)"},
        {table("MY SALES", "T"), R"(table 1 (T): owner "MY SALES)" + blank},
        {table("", "\u00e4b c"), "table 1 (\u00e4b c): name \"\u00e4b c" + blank},
        {order("BY C", ""), at + R"(name "BY C)" + blank},
        {order("BYC", "B C"), at + R"(bag "B C)" + blank},
        {order("BYC.ntx", ""),
         at + R"(name "BYC.ntx" ends in .NTX, which a client drops from the name: no client reaches it)"},
        {order("BYC.CDX", "T"),
         at + R"(name "BYC.CDX" ends in .CDX, which a client drops from the name: no client reaches it)"},
        {order("BYC", "B.IDX"),
         at + R"(bag "B.IDX" ends in .IDX, which a client drops from the name: no client reaches it)"},
        {R"({"tables": [{"name": "\u00e4b", "columns": [)" + c + R"(]}, {"name": "\u00e4B", "columns": [)" + c + "]}]}",
         "table 2: table \u00e4B given twice"},
        {WithColumns(R"({"name": "\u00c4", "type": "int32"})"),
         "table 1 (T), column 1: name \"\u00c4\" is not a column name: a letter, then letters, digits or _"},
    };
    // Every name case above must be refused with exactly its listed line.
    ExpectRefused(cases);

    // What a client reaches is taken: 12 characters, an extension of the other driver, a dot
    // inside a name.
    for (const std::string& doc : {order("TAG12CHARSXY", "B12CHARSBAGX"), order("BYC.CDX", ""), order("BYC.NTX", "T"),
                                   table("SALES", "PARTS.OLD")}) {
        std::vector<Table> tables;
        std::string error;
        EXPECT_TRUE(ParseSeed(doc, tables, error)) << error;
    }
}

// A document the JSON parser cannot read names the place it reached.
TEST(Seed, UnreadableJsonNamesThePlace)
{
    // A double column wide enough that only the number itself, not its width, can fail.
    const std::string f = R"({"name": "F", "type": "double", "length": 12, "decimals": 2})";
    // Numbers too large for a double are named as written. The 23-digit integer is read as a
    // double, so its error prints 9.999999999999999e+22. A syntax error inside a record is still
    // placed at column F and carries the parser's position. A parse error at top level is placed
    // as "seed".
    const std::vector<Refusal> cases = {
        {OneRecord(f, "1e400"), "table 1 (T), record 1, column F: number 1e400 is too large"},
        {WithColumns(R"({"name": "F", "type": "double", "length": 1e999})"),
         "table 1 (T), column 1: number 1e999 is too large"},
        {OneRecord(R"({"name": "I", "type": "int32"})", "99999999999999999999999"),
         "table 1 (T), record 1, column I: value 9.999999999999999e+22 does not fit 32 bits"},
        {OneRecord(f, "1 2"), "table 1 (T), record 1, column F: parse error at line 1, column 128: syntax error "
                              "while parsing array - unexpected number literal; expected ']'"},
        {"{\"tables\": [", "seed: parse error at line 1, column 13: syntax error while parsing value - unexpected "
                           "end of input; expected '[', '{', or a literal"},
    };
    ExpectRefused(cases);
}

// Texts are kept in the server's code page, Windows-1250: one byte a character.
TEST(Seed, TextsAreKeptInTheServersCodePage)
{
    // The character column gets three letters that each become one byte. The memo mixes letters
    // from several alphabets with the euro sign, so one text needs bytes from across the code
    // page.
    const std::string doc = WithColumns(
        R"({"name": "C", "type": "character", "length": 3}, {"name": "M", "type": "memo", "memoTranslated": false})",
        R"(, "records": [{"values": ["\u00e4\u00f6\u00fc", "Gr\u00fc\u00dfe \u0142\u0105ka \u20ac"]},
                         {"values": ["abc", "plain"]}])");
    std::vector<Table> tables;
    std::string error;
    ASSERT_TRUE(ParseSeed(doc, tables, error)) << error;
    const std::vector<Record>& r = tables.at(0).records;
    // ä, ö and ü are stored as the single bytes E4, F6 and FC.
    EXPECT_EQ(r.at(0).values[0].text, "\xE4\xF6\xFC");
    // The literal is split after \xDF, because a following "e" would otherwise be read as another
    // hex digit of the escape. ł, ą and € become B3, B9 and 80.
    EXPECT_EQ(r.at(0).values[1].text, "Gr\xFC\xDF"
                                      "e \xB3\xB9ka \x80");
    EXPECT_EQ(r.at(1).values[0].text, "abc");
}

// An order with a bag is a tag of that bag; without one it is a single-order bag.
TEST(Seed, AnOrderNamesItsBag)
{
    // BYC has no bag, BYI_LONGTAG1 is a 12-character tag in bag T (the table's own name), and BYL
    // is a tag in a separate bag EXTRA.
    const std::string doc = WithColumns(
        R"({"name": "C", "type": "character", "length": 3}, {"name": "I", "type": "int32"}, {"name": "L", "type": "logical"})",
        R"(, "orders": [{"name": "BYC", "key": "C"}, {"name": "BYI_LONGTAG1", "key": "I", "bag": "T"},
                         {"name": "BYL", "key": "L", "bag": "EXTRA"}])");
    std::vector<Table> tables;
    std::string error;
    ASSERT_TRUE(ParseSeed(doc, tables, error)) << error;
    const std::vector<Order>& o = tables.at(0).orders;
    ASSERT_EQ(o.size(), 3u);
    // An order without "bag" reads back with an empty bag.
    EXPECT_EQ(o[0].bag, "");
    EXPECT_EQ(o[1].name, "BYI_LONGTAG1");
    EXPECT_EQ(o[1].bag, "T");
    EXPECT_EQ(o[1].column, 1u);
    EXPECT_EQ(o[2].bag, "EXTRA");
}

// Each value sits exactly at its limit. 2024 and 2000 are leap years (2000 is divisible by 400).
// 999 and -99 fill 3 characters, 999.99 and -99.99 fill 6, 9999999999 fills 10, and 999999999 and
// -99999999 fill 9. The third record gives -0 and leaves the fifth value missing.
TEST(Seed, ValuesThatJustFitAreTaken)
{
    const std::string doc = WithColumns(R"({"name": "D", "type": "date"}, {"name": "N", "type": "int32", "length": 3},
        {"name": "F", "type": "double", "length": 6, "decimals": 2}, {"name": "Z", "type": "double", "length": 10,
         "decimals": 0}, {"name": "W", "type": "int32", "length": 9})",
                                        R"(, "records": [{"values": ["2024-02-29", 999, 999.99, 9999999999, 999999999]},
                     {"values": ["2000-02-29", -99, -99.99, 0, -99999999]}, {"values": ["2023-12-31", 0, 0.1, -0]}])");
    std::vector<Table> tables;
    std::string error;
    ASSERT_TRUE(ParseSeed(doc, tables, error)) << error;
    const std::vector<Record>& r = tables.at(0).records;
    EXPECT_EQ(r.at(0).values[0].text, "20240229");
    EXPECT_EQ(r.at(1).values[1].integer, -99);
    EXPECT_EQ(r.at(1).values[2].number, -99.99);
    EXPECT_EQ(r.at(2).values[2].number, 0.1);
    EXPECT_EQ(r.at(0).values[3].number, 9999999999.0);
    EXPECT_EQ(r.at(0).values[4].integer, 999999999);
    EXPECT_EQ(r.at(1).values[4].integer, -99999999);
}

// exitCode stays -1 when the spawn itself fails.
struct RunResult {
    int exitCode = -1;
    std::string err;
};

// Runs kelsrv with `args` and its standard error in a file; waits for its end.
RunResult RunKelsrv(std::vector<std::string> args)
{
    // mkstemp fills in the X's and creates the file. Only the path is needed, so the descriptor is
    // closed at once and the child reopens the file as its standard error.
    char errPath[] = "/tmp/kelsrv-seed-err-XXXXXX";
    const int fd = ::mkstemp(errPath);
    ::close(fd);
    // The binary's path becomes argv[0], ahead of the caller's arguments.
    args.insert(args.begin(), KELSRV_PATH);
    std::vector<char*> argv;
    // posix_spawn takes non-const char*. The pointers stay valid because `args` is a by-value copy
    // that outlives the spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 in the child is opened on the file with truncation, so `err` holds only this
    // run's output.
    posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_TRUNC, 0);
    pid_t pid = 0;
    RunResult r;
    if (::posix_spawn(&pid, KELSRV_PATH, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A run ended by a signal maps to 128 plus the signal number, so it cannot be mistaken for
        // a normal exit code such as 2.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The file is read even when the spawn failed; `err` is then empty.
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    std::remove(errPath);
    return r;
}

TEST(Seed, KelsrvStopsWithExitCode2AndOneLineOnABadSeed)
{
    // The seed file holds a date column whose only value is the number 12, which the loader must
    // refuse as not a text.
    char path[] = "/tmp/kelsrv-seed-XXXXXX";
    const int fd = ::mkstemp(path);
    const std::string doc = WithColumns(R"({"name": "D", "type": "date"})", R"(, "records": [{"values": [12]}])");
    // The whole document must be written before kelsrv reads the file.
    ASSERT_EQ(::write(fd, doc.data(), doc.size()), ssize_t(doc.size()));
    ::close(fd);
    // An empty temporary folder, so passing a directory as --data can be tested.
    char folder[] = "/tmp/kelsrv-seed-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const struct {
        std::string file;
        std::string says;
    } cases[] = {
        {path, "table 1 (T), record 1, column D: date is not a text"},
        {std::string(path) + ".missing", "cannot be read"},
        {folder, "is a folder, not a seed file"},
    };
    // In every case kelsrv must exit with 2 and write one line: "kelsrv: ", the path as given, ":
    // ", the message and a newline.
    for (const auto& c : cases) {
        const RunResult r = RunKelsrv({"--port", "0", "--data", c.file});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, "kelsrv: " + c.file + ": " + c.says + "\n");
    }
    // Removes the seed file and the empty folder made above.
    std::remove(path);
    ::rmdir(folder);
}

}  // namespace
}  // namespace kelsrv
