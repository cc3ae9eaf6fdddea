/*
 * Checks that CompileKey turns an expression over a fixed seven-column schema into a key of the
 * right type and width. It also checks that EvaluateKey, on one sample record, gives the expected
 * padded text, number, date or logical value. Expressions outside the subset, and ones nested or
 * chained too far, must fail to compile, and the refused ones must also leave an error message.
 */
#include "server/store/key_expr.h"

#include <gtest/gtest.h>

namespace kelsrv {
namespace {

using kel::ColumnType;

// The indices here match the value slots of Sample; NAME is 10 wide and CITY 6, and these widths
// set the padding of every character key below.
std::vector<Column> Columns()
{
    return {{"NAME", ColumnType::Character, 10, 0, {}}, {"CITY", ColumnType::Character, 6, 0, {}},
            {"BORN", ColumnType::Date, 8, 0, {}},       {"QTY", ColumnType::Int32, 4, 0, {}},
            {"PRICE", ColumnType::Double, 8, 2, {}},    {"ACTIVE", ColumnType::Logical, 1, 0, {}},
            {"NOTES", ColumnType::Memo, 10, 0, {}}};
}

Record Sample()
{
    Record r;
    // Seven slots, one per column; each slot sets only the field its column's type reads.
    r.values.resize(7);
    r.values[0].text = "Smith";  // shorter than its column: padded
    r.values[1].text = "Oslo";
    r.values[2].text = "19840229";
    r.values[3].integer = 42;
    r.values[4].number = 3.14159;
    r.values[5].logical = true;
    r.values[6].text = "a memo";
    return r;
}

struct TextCase {
    const char* expr;
    const char* key;
    size_t width;
};

TEST(KeyExpr, CharacterKeysOfTheSubset)
{
    // Widths follow from the arguments: STR defaults to 10, right-aligned; STR(QTY,1) gives *
    // since 42 needs two places; SUBSTR(NAME,4) runs to the column end, 10-4+1=7; SUBSTR past
    // CITY's 6 gives width 0; and + adds widths, 6+10=16.
    const TextCase cases[] = {
        {"NAME", "Smith     ", 10},
        {"name", "Smith     ", 10},
        {"UPPER(NAME)", "SMITH     ", 10},
        {"upper( city )", "OSLO  ", 6},
        {"STR(QTY)", "        42", 10},
        {"STR(QTY, 5)", "   42", 5},
        {"STR(PRICE,8,2)", "    3.14", 8},
        {"STR(QTY,1)", "*", 1},
        {"STR(QTY+PRICE,6,1)", "  45.1", 6},
        {"DTOS(BORN)", "19840229", 8},
        {"SUBSTR(NAME,2,3)", "mit", 3},
        {"SUBSTR(NAME,4)", "th     ", 7},
        {"SUBSTR(CITY,9,2)", "", 0},
        {"UPPER(CITY)+NAME", "OSLO  Smith     ", 16},
        {"CITY + DTOS(BORN) + STR(QTY,3)", "Oslo  19840229 42", 17},
        {"UPPER(SUBSTR(NAME,1,2)+(CITY))", "SMOSLO  ", 8},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.expr);
        CompiledKey key;
        std::string error;
        ASSERT_TRUE(CompileKey(c.expr, Columns(), key, error)) << error;
        EXPECT_EQ(key.type, KeyType::Character);
        EXPECT_EQ(key.width, c.width);
        KeyValue v = EvaluateKey(key, Sample());
        EXPECT_EQ(v.type, KeyType::Character);
        EXPECT_EQ(v.text, c.key);
    }
}

TEST(KeyExpr, OtherKeyTypes)
{
    CompiledKey key;
    std::string error;
    ASSERT_TRUE(CompileKey("QTY + PRICE", Columns(), key, error)) << error;
    EXPECT_EQ(key.type, KeyType::Numeric);
    // 42 plus 3.14159: the integer and double columns add into one numeric key.
    EXPECT_DOUBLE_EQ(EvaluateKey(key, Sample()).number, 45.14159);

    ASSERT_TRUE(CompileKey("BORN", Columns(), key, error)) << error;
    EXPECT_EQ(key.type, KeyType::Date);
    EXPECT_EQ(EvaluateKey(key, Sample()).text, "19840229");
    Record blank = Sample();
    blank.values[2].text = "";
    // An empty date still yields a key of the date's width, eight blanks.
    EXPECT_EQ(EvaluateKey(key, blank).text, "        ");

    ASSERT_TRUE(CompileKey("ACTIVE", Columns(), key, error)) << error;
    EXPECT_EQ(key.type, KeyType::Logical);
    EXPECT_TRUE(EvaluateKey(key, Sample()).logical);
}

TEST(KeyExpr, RefusesWhatIsOutsideTheSubset)
{
    const char* refused[] = {
        "",
        "NOTES",        // memo column
        "NOSUCH",       // unknown column
        "LOWER(NAME)",  // function outside the subset
        "\"A\"+NAME",   // text literal
        "NAME+QTY",     // mixed types under +
        "BORN+BORN",    // dates do not add
        "UPPER(QTY)",   // argument of the wrong type
        "DTOS(NAME)",
        "STR(NAME)",
        "SUBSTR(QTY,1)",
        "SUBSTR(NAME)",      // start missing
        "SUBSTR(NAME,0,2)",  // start 0
        "SUBSTR(NAME,-1,2)",
        "STR(QTY,0)",
        "STR(QTY,99999)",  // constant too large
        "STR(QTY,LEN)",    // constants only
        "UPPER(NAME",      // unbalanced
        "NAME)",
        "NAME NAME",
        "NAME+",
        "FIELD->NAME",
    };
    for (const char* expr : refused) {
        SCOPED_TRACE(expr);
        CompiledKey key;
        std::string error;
        EXPECT_FALSE(CompileKey(expr, Columns(), key, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(KeyExpr, RefusesDeepAndLongExpressionsWithoutRecursingOnThem)
{
    // 10000 open brackets, 1000 nested UPPER calls and a chain of 10001 names; handling these by
    // deep recursion could overflow the stack and crash the test instead of failing it.
    std::string deep(10000, '(');
    std::string chain = "NAME";
    for (int i = 0; i < 10000; ++i)
        chain += "+NAME";
    std::string nested = "NAME";
    for (int i = 0; i < 1000; ++i)
        nested = "UPPER(" + nested + ")";
    for (const std::string& expr : {deep + "NAME", nested, chain}) {
        CompiledKey key;
        std::string error;
        EXPECT_FALSE(CompileKey(expr, Columns(), key, error));
    }
}

}  // namespace
}  // namespace kelsrv
