// A filter the server takes must keep the records that the application's own block keeps,
// under SET EXACT OFF and ON alike (the request does not say which): each text is run by the
// runtime's evaluator on every record, the columns given as the client reads them.
#include "platform/runtime/error.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/expr/memvar.h"
#include "platform/runtime/set.h"
#include "server/tables/record_filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kelsrv {
namespace {

using kel::ColumnType;

constexpr uint16_t kNameWidth = 8;

// NAMES: NAME C(8), N (int32), AMOUNT (2 decimals), PAID, HIRED.
Table Names()
{
    Table t;
    t.name = "NAMES";
    t.columns = {{"NAME", ColumnType::Character, kNameWidth, 0, {}},
                 {"N", ColumnType::Int32, 4, 0, {}},
                 {"AMOUNT", ColumnType::Double, 8, 2, {}},
                 {"PAID", ColumnType::Logical, 1, 0, {}},
                 {"HIRED", ColumnType::Date, 8, 0, {}}};
    const struct {
        const char* name;
        int32_t n;
        double amount;
        bool paid;
        const char* hired;
    } rows[] = {
        {"Miller", 3, 10.25, true, "20200101"},
        {"M", -2, 0.5, false, "19991231"},
        {"Adams", 0, 10.24, true, ""},
        {"Zed", 1000, -1.0, false, "20200102"},
        {"abc", 4, 10.26, true, "20210615"},
        {"abcd", 3, 99.0, false, ""},
        {"Mz", -3, 0.0, true, "19700101"},
        {"Millerxy", 5, 10.25, true, "20200101"},
        {"P", 2, 1.5, false, "20000229"},
        {"Pz", 7, 2.5, true, "20240301"},
        {"", 1, 0.01, false, ""},
    };
    for (const auto& row : rows) {
        Record r;
        r.values = {Value{row.name}, Value{"", row.n}, Value{"", 0, row.amount}, Value{"", 0, 0.0, row.paid},
                    Value{row.hired}};
        t.records.push_back(r);
    }
    return t;
}

// The block's answer for record r: the columns as memory variables, NAME padded to its width.
bool BlockKeeps(const std::string& text, const Record& r)
{
    std::string name = r.values[0].text;
    name.resize(kNameWidth, ' ');
    rt::memvarPut("NAME", rt::Item::text(name));
    rt::memvarPut("N", rt::Item::integer(r.values[1].integer));
    rt::memvarPut("AMOUNT", rt::Item::number(r.values[2].number, 8, 2));
    rt::memvarPut("PAID", rt::Item::logical(r.values[3].logical));
    rt::memvarPut("HIRED", rt::Item::dateText(r.values[4].text));
    bool ok = false;
    const rt::Item v = rt::expr::evaluate(text, &ok);
    EXPECT_TRUE(ok && v.isLogical()) << text;
    return ok && v.isLogical() && v.asLogical();
}

class FilterAgainstBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::setErrorHandler([](rt::ErrorObject&) { return rt::kAnswerBreak; });
    }
    void TearDown() override
    {
        rt::resetSets();
        rt::setErrorHandler({});
    }
};

TEST_F(FilterAgainstBlock, TakenFiltersKeepWhatTheBlockKeepsUnderBothExactSettings)
{
    const Table t = Names();
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        // Text shorter than the column: under EXACT OFF a value that begins with it equals
        // it, under EXACT ON it is greater; only < and >= agree.
        {"NAME = 'M'", false},
        {"NAME <> 'M'", false},
        {"NAME # 'abc'", false},
        {"NAME > 'M'", false},
        {"NAME <= 'M'", false},
        {"NAME < 'M'", true},
        {"NAME >= 'M'", true},
        {"NAME >= 'M' .AND. NAME <= 'P'", false},
        {"NAME >= 'M' .AND. NAME < 'P'", true},
        {"NAME < 'Miller'", true},
        {"NAME >= 'M '", false},  // a trailing blank: a control byte sorts otherwise
        {"NAME >= ''", true},
        {"NAME < ''", true},
        {"NAME = ''", false},
        // As long as the column.
        {"NAME = 'Millerxy'", true},
        {"NAME != 'Millerxy'", true},
        {"NAME < 'Millerxy'", true},
        {"NAME <= 'Millerxy'", true},
        {"NAME > 'Millerxy'", true},
        {"NAME >= 'Millerxy'", true},
        {"NAME = 'abc     '", true},
        {"NAME <> \"abc     \"", true},
        {"NAME > 'abc     '", false},
        // Longer than the column: no value equals it, unless what stands past the width is
        // blank.
        {"NAME = 'Millerxyz'", true},
        {"NAME <> 'Millerxyz'", true},
        {"NAME < 'Millerxyz'", true},
        {"NAME <= 'Millerxyz'", true},
        {"NAME > 'Millerxyz'", true},
        {"NAME >= 'Millerxyz'", true},
        {"NAME > 'Miller    z'", true},
        {"NAME = 'abc       '", false},
        {"NAME < 'Millerxy  '", false},
        // Bytes outside printable ASCII.
        {"NAME >= 'M\t'", false},
        {"NAME < 'M\xE4'", false},
        // Numbers.
        {"N = 3", true},
        {"N <> 3", true},
        {"N < 3", true},
        {"N <= 3.5", true},
        {"N > .5", true},
        {"N >= -2", true},
        {"N > - 3 .AND. N < +4", true},
        {"AMOUNT = 10.25", true},
        {"AMOUNT < 10.25 .OR. AMOUNT > 10.255", true},
        {"AMOUNT >= 0.01", true},
        {"N > 3.AND.PAID", true},
        // Logical.
        {"PAID", true},
        {"!PAID", true},
        {"PAID = .T.", true},
        {"PAID <> .F.", true},
        {"PAID > .F.", false},
        // Dates have no constant of their own in the language: left to the client.
        {"HIRED = '20200101'", false},
        {"DTOS(HIRED) >= '2020'", false},
        {"HIRED > CTOD('01/01/2000')", false},
        {"HIRED < DATE()", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto f = ParseFilter(c.text, t.columns);
        EXPECT_EQ(f != nullptr, c.taken);
        if (!f)
            continue;
        for (bool exact : {false, true}) {
            rt::setSet(rt::Set::Exact, rt::Item::logical(exact));
            for (size_t i = 0; i < t.records.size(); ++i)
                EXPECT_EQ(f->Accepts(t.records[i]), BlockKeeps(c.text, t.records[i]))
                    << "record " << i + 1 << (exact ? ", EXACT ON" : ", EXACT OFF");
        }
    }
}

// Random filters of the grammar's shape, with constants of every kind against every column:
// whatever the server takes keeps what the block keeps.
TEST_F(FilterAgainstBlock, RandomFiltersTakenKeepWhatTheBlockKeeps)
{
    const Table t = Names();
    std::mt19937 rng(2112);
    auto pick = [&rng](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    };
    const std::vector<std::string> columns{"NAME", "N", "AMOUNT", "PAID", "name"};
    const std::vector<std::string> ops{"=", "<>", "!=", "#", "<", "<=", ">", ">="};
    const std::vector<std::string> constants{"'M'",   "'Miller'",   "'Millerxy'", "'abc     '", "'Millerxyz'", "''",
                                             "\"P\"", "'Zed     '", "'a b'",      "3",          "-2",          "10.25",
                                             ".5",    "0",          ".T.",        ".F.",        "'Miller   z'"};
    std::function<std::string(int)> expr = [&](int depth) -> std::string {
        switch (std::uniform_int_distribution<int>(0, depth > 3 ? 1 : 5)(rng)) {
        case 0: return pick(columns) + " " + pick(ops) + " " + pick(constants);
        case 1: return "PAID";
        case 2: return ".NOT. " + expr(depth + 1);
        case 3: return "(" + expr(depth + 1) + ")";
        case 4: return expr(depth + 1) + " .AND. " + expr(depth + 1);
        default: return expr(depth + 1) + " .OR. " + expr(depth + 1);
        }
    };
    for (int i = 0; i < 400; ++i) {
        const std::string text = expr(0);
        SCOPED_TRACE(text);
        const auto f = ParseFilter(text, t.columns);
        if (!f)
            continue;
        for (bool exact : {false, true}) {
            rt::setSet(rt::Set::Exact, rt::Item::logical(exact));
            for (const Record& r : t.records)
                EXPECT_EQ(f->Accepts(r), BlockKeeps(text, r)) << (exact ? "EXACT ON" : "EXACT OFF");
        }
    }
}

// What the language does not read as a number is no number here: INF, NAN and 1e3 would be
// variables or errors for the application.
TEST_F(FilterAgainstBlock, OnlyTheLanguagesNumbersAreNumbers)
{
    const Table t = Names();
    for (const char* text : {"N > INF", "N > -INF", "N < NAN", "N < INFINITY", "N > 1e3", "N > 1E3", "N = 0x10",
                             "N > 1.5e2", "N > 5.", "N > .", "N > -", "N > 3 4", "N > 99999999999999999999e999"})
        EXPECT_EQ(ParseFilter(text, t.columns), nullptr) << text;
}

// A filter of more comparisons than the bound is left to the client at once; one within it
// is taken. Either way parsing is one pass over the text.
TEST_F(FilterAgainstBlock, LongFiltersAreLeftToTheClient)
{
    const Table t = Names();
    std::string within = "PAID";
    for (size_t i = 1; i < kMaxFilterTerms; ++i)
        within += i % 2 ? ".OR.PAID" : ".AND.N > 2";
    EXPECT_NE(ParseFilter(within, t.columns), nullptr);
    EXPECT_EQ(ParseFilter(within + ".OR.PAID", t.columns), nullptr);
    std::string huge = "PAID";
    while (huge.size() < 65000)
        huge += ".OR.PAID";
    EXPECT_EQ(ParseFilter(huge, t.columns), nullptr);
}

}  // namespace
}  // namespace kelsrv
