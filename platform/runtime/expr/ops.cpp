/*
 * Implements the expression operators over Item values. applyBinary and applyUnary check each
 * operator's operand types and hand off to helpers: addOrSub for + and - on numbers, strings and
 * dates, arithmetic for the numeric operators, and equality and compareValues for comparisons.
 * Integral operands stay integral while the result fits in 64 bits and fall back to doubles when
 * it overflows. Result decimals come from the operands or from the Decimals setting. Any operand
 * type an operator does not accept ends in argError, which throws EvalError with the operator's
 * symbol and subcode; the Exact setting decides how text compares.
 */
#include "platform/runtime/expr/ops.h"

#include "platform/runtime/set.h"

#include <cmath>
#include <limits>

namespace rt::expr {

namespace {

// Pairs an operator's printed symbol with the subcode that its argument errors carry.
struct OpName {
    const char* symbol;
    uint16_t subCode;
};

// Neg and Plus share one subcode. The fallback after the switch only serves values outside the
// enumeration.
OpName opName(Op op)
{
    switch (op) {
    case Op::Add: return {"+", 1081};
    case Op::Sub: return {"-", 1082};
    case Op::Mul: return {"*", 1083};
    case Op::Div: return {"/", 1084};
    case Op::Mod: return {"%", 1085};
    case Op::Pow: return {"**", 1088};
    case Op::Eq: return {"=", 1071};
    case Op::ExactEq: return {"==", 1070};
    case Op::Ne: return {"<>", 1072};
    case Op::Lt: return {"<", 1073};
    case Op::Le: return {"<=", 1074};
    case Op::Gt: return {">", 1075};
    case Op::Ge: return {">=", 1076};
    case Op::Contains: return {"$", 1109};
    case Op::And: return {".AND.", 1078};
    case Op::Or: return {".OR.", 1079};
    case Op::Not: return {".NOT.", 1077};
    case Op::Neg: return {"-", 1080};
    case Op::Plus: return {"+", 1080};
    }
    return {"?", 1000};
}

// Every operand type error of an operator passes through here, so the EvalError it throws always
// has general code 1.
[[noreturn]] void argError(Op op)
{
    OpName n = opName(op);
    throw EvalError{1, n.subCode, "Argument error", n.symbol};
}

bool isIntegral(const Item& v) { return v.type() == Type::Integer || v.type() == Type::Long; }

// Narrows to an Integer when the value fits in 32 bits, else gives a Long: 5 stays an Integer,
// 3000000000 becomes a Long.
Item integralResult(int64_t v)
{
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Item::integer(static_cast<int32_t>(v));
    return Item::longNum(v);
}

// The decimals of / and ** results come from this setting, because they depend on no operand.
int setDecimals() { return static_cast<int>(getSet(Set::Decimals).asLong()); }

// Expects both operands numeric. For +, - and * two integral operands are computed exactly in 64
// bits, and the double path runs only when that overflows. Decimals follow the operands: the
// larger of the two for + and -, their sum for *, so operands with 1 and 2 decimals give a product
// with 3.
Item arithmetic(Op op, const Item& a, const Item& b)
{
    bool ints = isIntegral(a) && isIntegral(b);
    int dec = std::max(a.decimals(), b.decimals());
    double x = a.asDouble(), y = b.asDouble();
    switch (op) {
    case Op::Add:
    case Op::Sub:
    case Op::Mul: {
        if (ints) {
            int64_t i = a.asLong(), j = b.asLong(), r = 0;
            bool overflow = op == Op::Add   ? __builtin_add_overflow(i, j, &r)
                            : op == Op::Sub ? __builtin_sub_overflow(i, j, &r)
                                            : __builtin_mul_overflow(i, j, &r);
            if (!overflow)
                return integralResult(r);
        }
        double r = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
        return Item::number(r, 0, op == Op::Mul ? a.decimals() + b.decimals() : dec);
    }
    case Op::Div:
        if (y == 0)
            throw EvalError{5, 1340, "Zero divisor", "/"};
        // Integral division stays integral only when it is exact: 6/3 gives Integer 2, while 7/2
        // falls through to the double 3.5 with the Decimals setting.
        if (ints && a.asLong() % b.asLong() == 0)
            return integralResult(a.asLong() / b.asLong());
        return Item::number(x / y, 0, setDecimals());
    case Op::Mod:
        if (y == 0)
            throw EvalError{5, 1341, "Zero divisor", "%"};
        // The integral remainder takes the sign of the dividend, as C++ % does, so -7 % 3 gives
        // -1; fmod follows the same rule for doubles.
        if (ints)
            return integralResult(a.asLong() % b.asLong());
        return Item::number(std::fmod(x, y), 0, dec);
    case Op::Pow: return Item::number(std::pow(x, y), 0, setDecimals());
    default: argError(op);
    }
}

// Drops trailing blanks only. An all-blank or empty string gives an empty one.
std::string rtrimmed(const std::string& s)
{
    size_t n = s.find_last_not_of(' ');
    return n == std::string::npos ? std::string() : s.substr(0, n + 1);
}

// Handles + and - for each operand pair they accept. A number plus a date is turned around so the
// date branch serves both orders, but a number minus a date is refused.
Item addOrSub(Op op, const Item& a, const Item& b)
{
    if (a.isNumeric() && b.isNumeric())
        return arithmetic(op, a, b);
    if (a.isString() && b.isString()) {
        if (op == Op::Add)
            return Item::text(a.asText() + b.asText());
        // a - b: a's trailing blanks move to the end of the result.
        std::string head = rtrimmed(a.asText());
        // The tail holds as many blanks as were trimmed: "ab  " - "cd" gives "abcd  ".
        std::string tail(a.asText().size() - head.size(), ' ');
        return Item::text(head + b.asText() + tail);
    }
    if (a.isDate() && b.isNumeric()) {
        // The day count is floored, so adding 1.9 adds one day. An empty date stays empty whatever
        // the count.
        int64_t days = static_cast<int64_t>(std::floor(b.asDouble()));
        return Item::date(a.julian() ? static_cast<int32_t>(a.julian() + (op == Op::Add ? days : -days)) : 0);
    }
    if (op == Op::Add && a.isNumeric() && b.isDate())
        return addOrSub(op, b, a);
    // Gives the difference in days as a Long, negative when b is the later date.
    if (op == Op::Sub && a.isDate() && b.isDate())
        return Item::longNum(int64_t{a.julian()} - b.julian());
    argError(op);
}

// -1, 0 or 1; exact decides text comparison. Throws for values that do not compare.
int compareValues(Op op, const Item& a, const Item& b, bool exact)
{
    if (a.isString() && b.isString())
        return compareText(a.asText(), b.asText(), exact);
    if (a.isNumeric() && b.isNumeric()) {
        double x = a.asDouble(), y = b.asDouble();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.isDate() && b.isDate())
        return a.julian() < b.julian() ? -1 : a.julian() > b.julian() ? 1 : 0;
    // False sorts below true.
    if (a.isLogical() && b.isLogical())
        return int{a.asLogical()} - int{b.asLogical()};
    argError(op);
}

// NIL equals only NIL and may be compared with any type without an error. == on two strings
// compares them byte for byte, trailing blanks included, while = and <> follow the Exact setting.
Item equality(Op op, const Item& a, const Item& b)
{
    bool eq;
    if (a.isNil() || b.isNil())
        eq = a.isNil() && b.isNil();
    else if (op == Op::ExactEq && a.isString() && b.isString())
        eq = a.asText() == b.asText();  // trailing blanks count
    else
        eq = compareValues(op, a, b, getSet(Set::Exact).asLogical()) == 0;
    return Item::logical(op == Op::Ne ? !eq : eq);
}

}  // namespace

// With exact set, both sides lose their trailing blanks and are then compared in full, so "ab "
// equals "ab". Otherwise bytes compare as unsigned up to the shorter length, a shorter a sorts
// first, and a longer a counts as equal: "abc" = "ab" is true, but "ab" = "abc" is false.
int compareText(const std::string& a, const std::string& b, bool exact)
{
    if (exact) {
        std::string x = rtrimmed(a), y = rtrimmed(b);
        int c = x.compare(y);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : 0;
}

// The caller supplies the operation name, so the error names the construct that needed a logical.
bool truth(const Item& v, const char* operation)
{
    if (!v.isLogical())
        throw EvalError{1, 1066, "Argument error", operation};
    return v.asLogical();
}

// Both operands arrive already evaluated, so .AND. and .OR. here never short-circuit.
Item applyBinary(Op op, const Item& a, const Item& b)
{
    switch (op) {
    case Op::Add:
    case Op::Sub: return addOrSub(op, a, b);
    case Op::Mul:
    case Op::Div:
    case Op::Mod:
    case Op::Pow:
        if (!a.isNumeric() || !b.isNumeric())
            argError(op);
        return arithmetic(op, a, b);
    case Op::Eq:
    case Op::ExactEq:
    case Op::Ne: return equality(op, a, b);
    case Op::Lt: return Item::logical(compareValues(op, a, b, getSet(Set::Exact).asLogical()) < 0);
    case Op::Le: return Item::logical(compareValues(op, a, b, getSet(Set::Exact).asLogical()) <= 0);
    case Op::Gt: return Item::logical(compareValues(op, a, b, getSet(Set::Exact).asLogical()) > 0);
    case Op::Ge: return Item::logical(compareValues(op, a, b, getSet(Set::Exact).asLogical()) >= 0);
    case Op::Contains:
        if (!a.isString() || !b.isString())
            argError(op);
        // a $ b tests whether a occurs in b. An empty a is never contained.
        return Item::logical(!a.asText().empty() && b.asText().find(a.asText()) != std::string::npos);
    case Op::And:
    case Op::Or:
        if (!a.isLogical() || !b.isLogical())
            argError(op);
        return Item::logical(op == Op::And ? a.asLogical() && b.asLogical() : a.asLogical() || b.asLogical());
    default: argError(op);
    }
}

Item applyUnary(Op op, const Item& a)
{
    switch (op) {
    case Op::Not:
        if (!a.isLogical())
            argError(op);
        return Item::logical(!a.asLogical());
    case Op::Neg:
        if (!a.isNumeric())
            argError(op);
        // Negation goes through integralResult, so negating Integer -2147483648 gives a Long.
        if (isIntegral(a))
            return integralResult(-a.asLong());
        // A negated double keeps its width and decimals.
        return Item::number(-a.asDouble(), a.width(), a.decimals());
    case Op::Plus:
        if (!a.isNumeric())
            argError(op);
        return a;
    default: argError(op);
    }
}

}  // namespace rt::expr
