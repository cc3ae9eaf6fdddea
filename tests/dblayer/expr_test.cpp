// Expressions: values and types of a table of expressions, fields and variables,
// and malformed or failing expressions raising the runtime's errors.
#include "memdriver.h"

#include "platform/runtime/db/areas.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/expr/memvar.h"
#include "platform/runtime/set.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace rt;
using memdrv::errors;
using memdrv::fn;

namespace {

// Values are rendered as comparable text: doubles with four decimals (3.5 becomes "3.5000"), dates
// through asDateText (YYYYMMDD in these cases), and "?" for any other type, so an unexpected type
// fails the comparison.
std::string show(const Item& v)
{
    char buf[64];
    switch (v.type()) {
    case Type::Nil: return "NIL";
    case Type::Logical: return v.asLogical() ? ".T." : ".F.";
    case Type::Integer:
    case Type::Long: return std::to_string(v.asLong());
    case Type::Double: std::snprintf(buf, sizeof buf, "%.4f", v.asDouble()); return buf;
    case Type::Date: return v.asDateText();
    case Type::String:
    case Type::Memo: return v.asText();
    default: return "?";
    }
}

// value holds the text that show is expected to produce for the result.
struct Case {
    const char* text;
    Type type;
    const char* value;
};

// Each test gets a fresh runtime with MEMDRV as the default driver and a one-row table "cust"
// holding NAME "ADAMS     " and NQTY 7.
class Expr : public testing::Test {
protected:
    void SetUp() override
    {
        memdrv::freshRuntime();
        ASSERT_EQ(memdrv::registerMemDriver(), 0);
        db::setDefaultDriver("MEMDRV");
        memdrv::makeTable("cust", {"NAME", "NQTY"}, {{Item::text("ADAMS     "), Item::integer(7)}});
    }
    void TearDown() override { memdrv::freshRuntime(); }

    // Each case must succeed with the expected type and shown text. After the loop no error may
    // have been raised, so a case that only gets its value after raising an error still fails.
    void check(const Case* cases, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            const Case& c = cases[i];
            bool ok = false;
            Item v = expr::evaluate(c.text, &ok);
            EXPECT_TRUE(ok) << c.text;
            EXPECT_EQ(v.type(), c.type) << c.text;
            EXPECT_EQ(show(v), c.value) << c.text;
        }
        EXPECT_TRUE(errors().empty());
    }
};

}  // namespace

TEST_F(Expr, OperatorsKeepTheRuntimesTypes)
{
    // Integer arithmetic stays Integer until it overflows (2147483647 + 1 gives a Long). Division
    // is Double unless exact (6 / 2 is Integer 3). ** and ^ always give Double. String minus moves
    // the left operand's trailing blanks to the end ('ab  ' - 'cd' gives 'abcd  '). Date minus
    // date is a Long count of days (Jan 1 to Mar 1 2024 is 60). With SET EXACT off, = compares
    // only as far as the right operand, and an empty string is never contained by $.
    const Case cases[] = {
        {"1 + 2", Type::Integer, "3"},
        {"2147483647 + 1", Type::Long, "2147483648"},
        {"1.5 * 2", Type::Double, "3.0000"},
        {"7 / 2", Type::Double, "3.5000"},
        {"6 / 2", Type::Integer, "3"},
        {"7 % 3", Type::Integer, "1"},
        {"2 ** 10", Type::Double, "1024.0000"},
        {"2 ^ 3", Type::Double, "8.0000"},
        {"-(3 - 5)", Type::Integer, "2"},
        {"2 + 3 * 4", Type::Integer, "14"},
        {"(2 + 3) * 4", Type::Integer, "20"},
        {"'ab' + 'cd'", Type::String, "abcd"},
        {"'ab  ' - 'cd'", Type::String, "abcd  "},
        {"[br] + \"x\"", Type::String, "brx"},
        {"STOD('20240301') - 1", Type::Date, "20240229"},
        {"1 + STOD('20240301')", Type::Date, "20240302"},
        {"STOD('20240301') - STOD('20240101')", Type::Long, "60"},
        {"'abc' = 'ab'", Type::Logical, ".T."},
        {"'ab' = 'abc'", Type::Logical, ".F."},
        {"'abc' == 'ab'", Type::Logical, ".F."},
        {"'ab ' == 'ab'", Type::Logical, ".F."},  // == counts trailing blanks
        {"'ab' == 'ab '", Type::Logical, ".F."},
        {"'ab ' == 'ab '", Type::Logical, ".T."},
        {"'b' < 'ab'", Type::Logical, ".F."},
        {"'a' $ 'cat'", Type::Logical, ".T."},
        {"'' $ 'cat'", Type::Logical, ".F."},
        {"1 # 1", Type::Logical, ".F."},
        {"1 != 2 .AND. 2 <> 3", Type::Logical, ".T."},
        {"3 >= 3 .AND. 2 <= 1", Type::Logical, ".F."},
        {"!(1 = 1) .OR. .NOT. .F.", Type::Logical, ".T."},
        {".F. .AND. NOSUCHFN()", Type::Logical, ".F."},  // short circuit
        {".t. .or. nosuchvar", Type::Logical, ".T."},
        {"NIL", Type::Nil, "NIL"},
        {"NIL == NIL", Type::Logical, ".T."},
        {".Y.", Type::Logical, ".T."},
    };
    check(cases, std::size(cases));
}

TEST_F(Expr, SetExactDecidesEqualsButNotExactEquals)
{
    // With SET EXACT on, = ignores trailing blanks but requires the same text ('ab ' = 'ab' is
    // true, 'abc' = 'ab' is false). == still counts every blank either way.
    const Case exactOn[] = {
        {"'ab ' = 'ab'", Type::Logical, ".T."},  {"'abc' = 'ab'", Type::Logical, ".F."},
        {"'ab ' == 'ab'", Type::Logical, ".F."}, {"'ADAMS' == 'ADAMS  '", Type::Logical, ".F."},
        {"'ab' == 'ab'", Type::Logical, ".T."},
    };
    // The setting is not undone here; the next test's freshRuntime resets it.
    setSet(Set::Exact, Item::logical(true));
    check(exactOn, std::size(exactOn));
}

TEST_F(Expr, FunctionsOfKeysAndFilters)
{
    // STR defaults to width 10 and fills too narrow a width with asterisks (12345 in 3 gives
    // "***"). 2.5 rounds away from zero to 3, and so does ROUND(-2.5, 0) to -3. VAL reads up to
    // the first non-digit and gives a Long for whole numbers. CTOD with a two-digit year lands in
    // the 1900s under the default epoch, and an invalid date gives a blank DTOS. A negative SUBSTR
    // start counts from the end. DESCEND('A') is CHR(256 - 65). An empty TRANSFORM picture formats
    // a date as DTOC does.
    const Case cases[] = {
        {"UPPER('aBc')", Type::String, "ABC"},
        {"LOWER('AbC')", Type::String, "abc"},
        {"STR(3)", Type::String, "         3"},
        {"STR(3.14159, 6, 2)", Type::String, "  3.14"},
        {"STR(12345, 3)", Type::String, "***"},
        {"STR(-1.5, 5, 1)", Type::String, " -1.5"},
        {"STR(2.5, 3)", Type::String, "  3"},
        {"VAL('12.50')", Type::Double, "12.5000"},
        {"VAL(' 42x')", Type::Long, "42"},
        {"DTOS(STOD('20240301'))", Type::String, "20240301"},
        {"DTOC(STOD('20240301'))", Type::String, "03/01/24"},
        {"DTOC(STOD(''))", Type::String, "  /  /  "},
        {"DTOS(CTOD('03/01/24'))", Type::String, "19240301"},
        {"DTOS(CTOD('13/01/24'))", Type::String, "        "},
        {"SUBSTR('hello', 2, 3)", Type::String, "ell"},
        {"SUBSTR('hello', -3)", Type::String, "llo"},
        {"SUBSTR('hello', 9)", Type::String, ""},
        {"LEFT('hello', 2) + RIGHT('hello', 2)", Type::String, "helo"},
        {"RIGHT('hi', 5)", Type::String, "hi"},
        {"TRIM('ab  ') + RTRIM('c ') + LTRIM('  d') + ALLTRIM('  e  ')", Type::String, "abcde"},
        {"PADR('ab', 4) + '|'", Type::String, "ab  |"},
        {"PADL('ab', 4, '*')", Type::String, "**ab"},
        {"PADC('ab', 6) + '|'", Type::String, "  ab  |"},
        {"PAD('abcdef', 3)", Type::String, "abc"},
        {"PADR(12, 4) + '|'", Type::String, "12  |"},
        {"IIF(1 > 2, 'y', 'n')", Type::String, "n"},
        {"IF(.T., 1, NOSUCHFN())", Type::Integer, "1"},
        {"DESCEND('A') == CHR(191)", Type::Logical, ".T."},
        {"DESCEND(5)", Type::Long, "-5"},
        {"LEN('abc')", Type::Long, "3"},
        {"EMPTY('  ') .AND. EMPTY(0) .AND. EMPTY(NIL) .AND. EMPTY(STOD(''))", Type::Logical, ".T."},
        {"EMPTY(' x')", Type::Logical, ".F."},
        {"YEAR(STOD('20240301'))", Type::Integer, "2024"},
        {"MONTH(STOD('20240301')) * 10 + DAY(STOD('20240301'))", Type::Integer, "31"},
        {"ASC('A')", Type::Integer, "65"},
        {"CHR(66)", Type::String, "B"},
        {"AT('l', 'hello')", Type::Integer, "3"},
        {"RAT('l', 'hello')", Type::Integer, "4"},
        {"AT('', 'hello')", Type::Integer, "0"},
        {"REPLICATE('ab', 3)", Type::String, "ababab"},
        {"SPACE(2) + '|'", Type::String, "  |"},
        {"INT(3.7)", Type::Long, "3"},
        {"INT(-3.7)", Type::Long, "-3"},
        {"ROUND(2.345, 2)", Type::Double, "2.3500"},
        {"ROUND(-2.5, 0)", Type::Double, "-3.0000"},
        {"ABS(-4)", Type::Long, "4"},
        {"MAX(1, 2.5)", Type::Double, "2.5000"},
        {"MIN(STOD('20240101'), STOD('20230101'))", Type::Date, "20230101"},
        {"STRZERO(42, 5)", Type::String, "00042"},
        {"STRZERO(-42, 5)", Type::String, "-0042"},
        {"TRANSFORM('abc', '@!')", Type::String, "ABC"},
        {"TRANSFORM(1234.5, '9,999.99')", Type::String, "1,234.50"},
        {"TRANSFORM(5, '9,999')", Type::String, "    5"},
        {"TRANSFORM(12345, '999')", Type::String, "***"},
        {"TRANSFORM(-12.5, '999.9')", Type::String, "-12.5"},
        {"TRANSFORM('12345', '@R 99-999')", Type::String, "12-345"},
        {"TRANSFORM('ab', '!X')", Type::String, "Ab"},
        {"TRANSFORM(0, '@Z 999')", Type::String, "   "},
        {"TRANSFORM(.T., 'Y')", Type::String, "Y"},
        {"TRANSFORM(STOD('20240301'), '')", Type::String, "03/01/24"},
        {"VALTYPE(DATE())", Type::String, "D"},
    };
    check(cases, std::size(cases));
}

TEST_F(Expr, DatesFollowTheDateFormatAndTheEpoch)
{
    struct Case {
        const char* format;
        int epoch;
        const char* text;  // CTOD's input and DTOC's output
        const char* dtos;
    };
    // Epoch 1950 puts two-digit years 50 to 99 in the 1900s and 00 to 49 in the 2000s, so 49 gives
    // 2049 and 50 gives 1950. Each text must round-trip through CTOD and back through DTOC.
    const Case cases[] = {{"dd.mm.yyyy", 1900, "29.02.2024", "20240229"},
                          {"yyyy/mm/dd", 1900, "1999/12/31", "19991231"},
                          {"mm/dd/yy", 1950, "01/02/49", "20490102"},
                          {"mm/dd/yy", 1950, "01/02/50", "19500102"},
                          {"dd-mm-yy", 1900, "31-12-99", "19991231"}};
    // Format and epoch are set before each evaluation, since CTOD and DTOC read them when they
    // run.
    for (const Case& c : cases) {
        setSet(Set::DateFormat, Item::text(c.format));
        setSet(Set::Epoch, Item::integer(c.epoch));
        Item d = expr::evaluate(std::string("CTOD('") + c.text + "')");
        EXPECT_EQ(d.asDateText(), c.dtos) << c.format << " " << c.text;
        EXPECT_EQ(expr::evaluate(std::string("DTOC(STOD('") + c.dtos + "'))").asText(), c.text) << c.format;
    }
    setSet(Set::DateFormat, Item::text("dd.mm.yyyy"));
    // 30 February is not a date. CTOD gives an empty date, which DTOC shows as the format's
    // separators padded with blanks, and no error is raised.
    EXPECT_EQ(expr::evaluate("DTOC(CTOD('30.02.2024'))").asText(), "  .  .    ");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Expr, FieldsAliasesAndVariablesInTheSelectedArea)
{
    // With a NIL driver argument, cust opens through the default MEMDRV into area 1, so SELECT()
    // and RECNO() both give 1.
    fn("DBUSEAREA", {Item::logical(true), Item(), Item::text("cust")});
    // V holds a memo. Adding a string to it yields a String, as the case below shows.
    memvarDeclare("V", Item::memo("memo text"));
    memvarDeclare("N", Item::integer(2));
    // Bare names resolve to fields of the selected area. cust->, FIELD-> and M-> name the area,
    // the field or the variable explicitly. NAME == 'ADAMS' is false because the field keeps its
    // ten-character padding.
    const Case cases[] = {
        {"NAME", Type::String, "ADAMS     "},
        {"cust->name", Type::String, "ADAMS     "},
        {"FIELD->NQTY * N", Type::Integer, "14"},
        {"M->N + 1", Type::Integer, "3"},
        {"V", Type::Memo, "memo text"},
        {"V + '!'", Type::String, "memo text!"},
        {"SELECT()", Type::Integer, "1"},
        {"RECNO()", Type::Long, "1"},
        {"DELETED()", Type::Logical, ".F."},
        {"UPPER(TRIM(NAME)) + STR(NQTY, 2)", Type::String, "ADAMS 7"},
        {"NAME == 'ADAMS'", Type::Logical, ".F."},
        {"NAME == 'ADAMS     '", Type::Logical, ".T."},
        {"TRIM(NAME) == 'ADAMS'", Type::Logical, ".T."},
    };
    check(cases, std::size(cases));
    // A private variable hides the older one until it is released.
    size_t mark = memvarMark();
    memvarDeclare("n", Item::text("inner"));
    EXPECT_EQ(expr::evaluate("N").asText(), "inner");
    memvarRelease(mark);
    EXPECT_EQ(expr::evaluate("N").asLong(), 2);
}

// Operands with side effects (a move) take effect left to right; .AND. and .OR. leave out
// the right operand when the left one decides.
TEST_F(Expr, OperandsAreEvaluatedLeftToRight)
{
    // Six rows make records 2 to 6 reachable by DBGOTO.
    memdrv::makeTable("six", {"NAME"}, std::vector<std::vector<Item>>(6, {Item::text("x")}));
    fn("DBUSEAREA", {Item::logical(true), Item(), Item::text("six")});
    struct Order {
        const char* text;
        const char* value;
        int64_t recNo;  // where the area stands afterwards
    };
    // DBGOTO returns NIL, so every IIF takes its first branch. In the second row RECNO() reads 1
    // before the move, giving 1 * 10 + 4 = 14. In the fourth row the result is 1 - 6 - 2 = -7,
    // ending on record 2. The .AND. and .OR. rows stay on record 1 whenever the left operand
    // decides.
    const Order cases[] = {
        {"STR(RECNO(), 1) + IIF(DBGOTO(5) == NIL, 'x', 'y') + STR(RECNO(), 1)", "1x5", 5},
        {"RECNO() * 10 + IIF(DBGOTO(4) == NIL, RECNO(), 0)", "14", 4},
        {"RECNO() < IIF(DBGOTO(3) == NIL, RECNO(), 0)", ".T.", 3},
        {"RECNO() - IIF(DBGOTO(6) == NIL, RECNO(), 0) - IIF(DBGOTO(2) == NIL, RECNO(), 0)", "-7", 2},
        {".F. .AND. DBGOTO(6) == NIL", ".F.", 1},
        {".T. .OR. DBGOTO(6) == NIL", ".T.", 1},
        {".T. .AND. DBGOTO(6) == NIL", ".T.", 6},
        {"RECNO() == 1 .OR. DBGOTO(6) == NIL", ".T.", 1},
    };
    for (const Order& c : cases) {
        // Every case starts from record 1.
        fn("DBGOTO", {Item::integer(1)});
        bool ok = false;
        EXPECT_EQ(show(expr::evaluate(c.text, &ok)), c.value) << c.text;
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(fn("RECNO").asLong(), c.recNo) << c.text;
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(Expr, MalformedAndFailingExpressionsRaiseErrors)
{
    struct Bad {
        std::string text;
        uint16_t gen, sub;
    };
    // Every syntax error gives 7/1449, including nesting 5000 parentheses deep, 3000 unary minuses
    // and 400 consecutive pluses. Unknown functions, variables and aliases each have their own
    // code. Type mismatches and division by zero differ only in sub-code.
    const Bad cases[] = {
        {"1 +", 7, 1449},
        {"(1", 7, 1449},
        {"'abc", 7, 1449},
        {"1 2", 7, 1449},
        {"", 7, 1449},
        {"@x", 7, 1449},
        {"IIF(.T., 1)", 7, 1449},
        {"a->", 7, 1449},
        {std::string(5000, '(') + "1" + std::string(5000, ')'), 7, 1449},
        {std::string(3000, '-') + "1", 7, 1449},
        {"1" + std::string(400, '+') + "1", 7, 1449},
        {"NOSUCHFN(1)", 12, 1001},
        {"NOSUCHVAR", 14, 1003},
        {"ZZ->NAME", 15, 1002},
        {"M->NOSUCH", 14, 1003},
        {"1 + 'a'", 1, 1081},
        {"'a' * 2", 1, 1083},
        {"1 / 0", 5, 1340},
        {"5 % 0", 5, 1341},
        {".NOT. 1", 1, 1077},
        {"1 .AND. .T.", 1, 1066},
        {"IIF(1, 2, 3)", 1, 1066},
        {"'a' < 1", 1, 1073},
        {"'a' $ 1", 1, 1109},
    };
    // Each bad text must clear ok, yield NIL and raise exactly one BASE error. Failure messages
    // show only the first 40 characters of the very long texts.
    for (const Bad& c : cases) {
        errors().clear();
        bool ok = true;
        Item v = expr::evaluate(c.text, &ok);
        EXPECT_FALSE(ok) << c.text.substr(0, 40);
        EXPECT_TRUE(v.isNil()) << c.text.substr(0, 40);
        ASSERT_EQ(errors().size(), 1u) << c.text.substr(0, 40);
        EXPECT_EQ(errors()[0].genCode, c.gen) << c.text.substr(0, 40);
        EXPECT_EQ(errors()[0].subCode, c.sub) << c.text.substr(0, 40);
        EXPECT_EQ(errors()[0].subsystem, "BASE");
    }
    // A long flat sum is fine; its depth is what counts.
    std::string sum = "1";
    for (int i = 0; i < 150; ++i)
        sum += "+1";
    EXPECT_EQ(expr::evaluate(sum).asLong(), 151);
}

TEST_F(Expr, ABlockReadsItsVariablesWhenItRuns)
{
    memvarDeclare("IDXEXPR", Item::text("UPPER('k')"));
    // The block keeps reading the variable IDXEXPR at each run. The first run upper-cases its text
    // "UPPER('k')" into "UPPER('K')" without evaluating that text as an expression, and after
    // memvarPut the same block gives "X".
    Item key = expr::blockFor("UPPER(IDXEXPR)");
    EXPECT_EQ(key.eval().asText(), "UPPER('K')");
    memvarPut("IDXEXPR", Item::text("x"));
    EXPECT_EQ(key.eval().asText(), "X");
}

TEST_F(Expr, FunctionArgumentsOfTheWrongTypeGiveNilAndAnError)
{
    struct Bad {
        const char* text;
        uint16_t sub;
    };
    // Oversized results from REPLICATE and SPACE share sub-code 1234. Only the first error's
    // sub-code is checked, so further errors may follow it.
    for (Bad c : {Bad{"UPPER(1)", 1102}, Bad{"SUBSTR(1, 2)", 1110}, Bad{"STR('x')", 1099}, Bad{"DTOS('x')", 1120},
                  Bad{"REPLICATE('ab', 100000000)", 1234}, Bad{"SPACE(99999999999)", 1234}}) {
        errors().clear();
        Item v = expr::evaluate(c.text);
        EXPECT_TRUE(v.isNil()) << c.text;
        ASSERT_FALSE(errors().empty()) << c.text;
        EXPECT_EQ(errors()[0].subCode, c.sub) << c.text;
    }
}
