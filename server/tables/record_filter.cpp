/*
 * Parses a filter text into a tree of FilterNode values and evaluates that tree against each
 * record. ParseFilter runs a recursive-descent Parser over the text: Or, And and Not call one
 * another in order of precedence, Primary reads one term, and Constant checks the term's constant
 * against the column's type and, for character columns, against SameUnderBothExact. Any text the
 * parser cannot take whole, including nesting that is too deep or too many terms, gives a null
 * filter. The finished tree holds column indices, types and widths rather than references to the
 * columns, and RecordFilter::Accepts walks it with Evaluate.
 */
#include "server/tables/record_filter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace kelsrv {

namespace {

using kel::ColumnType;
using Kind = FilterNode::Kind;

// Checked only in Not. Each .NOT., '!' or opening parenthesis adds one, so the recursion through
// Or, And, Not and Primary stays bounded, and deeper text fails the parse.
constexpr int kMaxDepth = 64;  // nesting of parentheses and .NOT.
constexpr char kBlank = ' ';

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Turns a three-way result (negative, zero or positive) into the truth of `op`. The final return
// is reached only for a value outside the enumerators.
bool Holds(int c, FilterOp op)
{
    switch (op) {
    case FilterOp::Eq: return c == 0;
    case FilterOp::Ne: return c != 0;
    case FilterOp::Lt: return c < 0;
    case FilterOp::Le: return c <= 0;
    case FilterOp::Gt: return c > 0;
    case FilterOp::Ge: return c >= 0;
    }
    return false;
}

// A three-way comparison that uses only operator<, so it also serves bool, where false orders
// before true.
template <class T>
int Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The value padded with blanks to the column's width against the text, over the shorter of
// the two; a text longer than the width sorts after a value that begins with it.
int CompareText(const std::string& value, uint16_t width, const std::string& text)
{
    // Only the first min(width, text length) bytes are compared, as unsigned bytes. With width 5
    // and text "AB", the value "ABX" gives 0, a prefix match as under EXACT OFF. The value "A"
    // gives -1, because its padding blank 0x20 sorts before 'B'.
    const size_t n = std::min<size_t>(width, text.size());
    for (size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(i < value.size() ? value[i] : kBlank);
        const auto b = static_cast<unsigned char>(text[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    // Every compared byte matched. With width 3, the value "ABC" against the text "ABCD" gives -1,
    // while a text no longer than the width gives 0.
    return text.size() > width ? -1 : 0;
}

bool Evaluate(const FilterNode& n, const Record& r)
{
    switch (n.kind) {
    case Kind::Any:
        return std::any_of(n.kids.begin(), n.kids.end(), [&r](const FilterNode& k) { return Evaluate(k, r); });
    case Kind::All:
        return std::all_of(n.kids.begin(), n.kids.end(), [&r](const FilterNode& k) { return Evaluate(k, r); });
    // The parser builds every Not with exactly one kid, so front() is always present.
    case Kind::Not: return !Evaluate(n.kids.front(), r);
    case Kind::Const: return n.logical;
    case Kind::Deleted: return r.deleted;
    case Kind::Column:
    case Kind::Compare: break;
    }
    // A record with fewer values than the column index is judged against a default-constructed
    // Value instead of being read out of range.
    static const Value none;
    const Value& v = n.column < r.values.size() ? r.values[n.column] : none;
    if (n.kind == Kind::Column)
        return v.logical;
    switch (n.type) {
    case ColumnType::Character: return Holds(CompareText(v.text, n.width, n.text), n.op);
    // Int32 values are widened to double so they compare with the constant as parsed; for example,
    // 3 < 3.5 holds.
    case ColumnType::Int32: return Holds(Order(double(v.integer), n.number), n.op);
    case ColumnType::Double: return Holds(Order(v.number, n.number), n.op);
    case ColumnType::Logical: return Holds(Order(v.logical, n.logical), n.op);
    // Constant never accepts Date or Memo columns, so no Compare node of those types is built and
    // this case falls to false.
    case ColumnType::Date:
    case ColumnType::Memo: break;
    }
    return false;
}

bool Printable(const std::string& t)
{
    // Only bytes from blank through '~' count. A control byte, or any byte above 0x7E, refuses the
    // text.
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= kBlank && c <= '~'; });
}

// Whether `column op text` gives every value of a column `width` wide the same answer
// under SET EXACT OFF (the text's length decides) and ON (trailing blanks do not count).
bool SameUnderBothExact(FilterOp op, uint16_t width, const std::string& text)
{
    if (!Printable(text))
        return false;
    const bool equality = op == FilterOp::Eq || op == FilterOp::Ne;
    const bool trailingBlank = !text.empty() && text.back() == kBlank;
    // Shorter than the width, only < and >= agree under both settings. With width 5, text "AB" and
    // value "ABX", EXACT OFF calls them equal and EXACT ON calls the value greater, yet both give
    // false for < and true for >=.
    if (text.size() < width)
        return (op == FilterOp::Lt || op == FilterOp::Ge) && !trailingBlank;
    // As long as the width, = and <> always agree, and the orderings agree only when the text does
    // not end in a blank.
    if (text.size() == width)
        return equality || !trailingBlank;
    // Longer than the width, the text is accepted only when a non-blank lies past the width, so no
    // padded value can equal it. With width 3, "ABCD" qualifies and "ABC " does not.
    return text.find_first_not_of(kBlank, width) != std::string::npos;
}

class Parser {
public:
    Parser(std::string_view text, const std::vector<Column>& columns) : s_(text), columns_(columns) {}

    std::optional<FilterNode> Whole()
    {
        // The parse succeeds only if it takes the whole text. Trailing blanks are skipped, and any
        // other byte left after the expression fails the parse.
        auto n = Or(0);
        SkipBlanks();
        if (!n || pos_ != s_.size())
            return std::nullopt;
        return n;
    }

private:
    void SkipBlanks()
    {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }

    // Takes `word` (letters in any case) when it comes next.
    bool Take(std::string_view word)
    {
        SkipBlanks();
        if (s_.size() - pos_ < word.size())
            return false;
        // Words are given in upper case and compared with the input upper-cased, so ".and."
        // matches ".AND.".
        for (size_t i = 0; i < word.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) != word[i])
                return false;
        }
        pos_ += word.size();
        return true;
    }

    // operand { connective operand }, the operands side by side in one node.
    template <class Operand>
    std::optional<FilterNode> Chain(Kind kind, std::string_view connective, Operand operand)
    {
        // A single operand with no connective after it is returned as is, without an Any or All
        // node around it. Once a connective is taken, a missing operand fails the whole chain. "A
        // .AND. B .AND. C" yields one All node with three kids.
        auto first = operand();
        if (!first || !Take(connective))
            return first;
        FilterNode n;
        n.kind = kind;
        n.kids.push_back(std::move(*first));
        do {
            auto next = operand();
            if (!next)
                return std::nullopt;
            n.kids.push_back(std::move(*next));
        } while (Take(connective));
        return n;
    }

    std::optional<FilterNode> Or(int depth)
    {
        // This is the lowest precedence, so "A .OR. B .AND. C" groups as A .OR. (B .AND. C).
        return Chain(Kind::Any, ".OR.", [this, depth] { return And(depth); });
    }

    std::optional<FilterNode> And(int depth)
    {
        return Chain(Kind::All, ".AND.", [this, depth] { return Not(depth); });
    }

    std::optional<FilterNode> Not(int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        // .NOT. and '!' nest right to left and each adds one to the depth, so "!!L" becomes
        // Not(Not(L)).
        if (Take(".NOT.") || TakeBang()) {
            auto inner = Not(depth + 1);
            if (!inner)
                return std::nullopt;
            FilterNode n;
            n.kind = Kind::Not;
            n.kids.push_back(std::move(*inner));
            return n;
        }
        return Primary(depth);
    }

    bool TakeBang()
    {
        SkipBlanks();
        // A '!' directly followed by '=' is left in place as the start of the "!=" operator
        // instead of being read as a negation.
        if (pos_ < s_.size() && s_[pos_] == '!' && (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '=')) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::optional<FilterNode> Primary(int depth)
    {
        // Parentheses add a nesting level but no term. Every other primary, including DELETED(),
        // .T. and .F., counts toward kMaxFilterTerms across the whole text.
        if (Take("(")) {
            auto inner = Or(depth + 1);
            if (!inner || !Take(")"))
                return std::nullopt;
            return inner;
        }
        if (++terms_ > kMaxFilterTerms)
            return std::nullopt;
        FilterNode n;
        // Tried before the column name, and matched only when written with no blanks inside the
        // parentheses.
        if (Take("DELETED()")) {
            n.kind = Kind::Deleted;
            return n;
        }
        // A bare .T. or .F. keeps the default kind Const.
        if (auto b = Logical()) {
            n.logical = *b;
            return n;
        }
        const auto column = ColumnName();
        if (!column)
            return std::nullopt;
        n.column = *column;
        n.type = columns_[*column].type;
        n.width = columns_[*column].length;
        const auto op = Operator();
        // With no operator, only a logical column may stand alone as a term; any other column
        // fails the parse.
        if (!op) {
            if (n.type != ColumnType::Logical)
                return std::nullopt;
            n.kind = Kind::Column;
            return n;
        }
        n.kind = Kind::Compare;
        n.op = *op;
        if (!Constant(n))
            return std::nullopt;
        return n;
    }

    std::optional<bool> Logical()
    {
        if (Take(".T."))
            return true;
        if (Take(".F."))
            return false;
        return std::nullopt;
    }

    std::optional<size_t> ColumnName()
    {
        SkipBlanks();
        const size_t start = pos_;
        // The name runs over letters, digits and '_' and matches a column name of the same length,
        // ignoring case. An empty name or no match fails.
        while (pos_ < s_.size() && IsNameChar(s_[pos_]))
            ++pos_;
        const std::string_view name = s_.substr(start, pos_ - start);
        for (size_t i = 0; !name.empty() && i < columns_.size(); ++i) {
            const std::string& c = columns_[i].name;
            if (c.size() == name.size() && std::equal(c.begin(), c.end(), name.begin(), [](char a, char b) {
                    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
                }))
                return i;
        }
        return std::nullopt;
    }

    std::optional<FilterOp> Operator()
    {
        // These are tested first so that "=", "<" or ">" is never taken from their first
        // character. Finding one of them gives no operator.
        if (Take("==") || Take("=>") || Take("=<"))
            return std::nullopt;
        // Two-character operators come before their one-character prefixes: "<>" and "<=" before
        // "<", and ">=" before ">".
        if (Take("<>") || Take("!=") || Take("#"))
            return FilterOp::Ne;
        if (Take("<="))
            return FilterOp::Le;
        if (Take(">="))
            return FilterOp::Ge;
        if (Take("<"))
            return FilterOp::Lt;
        if (Take(">"))
            return FilterOp::Gt;
        if (Take("="))
            return FilterOp::Eq;
        return std::nullopt;
    }

    // The constant after `column op`, when it suits the column.
    bool Constant(FilterNode& n)
    {
        switch (n.type) {
        case ColumnType::Character: {
            const auto text = Text();
            if (!text || !SameUnderBothExact(n.op, n.width, *text))
                return false;
            n.text = *text;
            return true;
        }
        case ColumnType::Int32:
        case ColumnType::Double: {
            const auto number = Number();
            // On failure the number is set to 0.0 and false is returned, which fails the whole
            // parse.
            n.number = number.value_or(0.0);
            return number.has_value();
        }
        case ColumnType::Logical: {
            const auto b = Logical();
            n.logical = b.value_or(false);
            // A logical column takes only = and its not-equal spellings. The orderings fail even
            // with a valid .T. or .F.
            return b && (n.op == FilterOp::Eq || n.op == FilterOp::Ne);
        }
        case ColumnType::Date:
        case ColumnType::Memo: break;
        }
        return false;
    }

    std::optional<std::string> Text()
    {
        SkipBlanks();
        if (pos_ >= s_.size() || (s_[pos_] != '\'' && s_[pos_] != '"'))
            return std::nullopt;
        // The text runs to the next byte equal to the opening quote, with no escape, so 'it"s'
        // keeps the double quote. An unclosed quote fails.
        const size_t end = s_.find(s_[pos_], pos_ + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string text(s_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
        return text;
    }

    // A number as the language writes one: an optional sign, digits with an optional
    // decimal part, or a decimal part alone. No exponent, no INF or NAN.
    std::optional<double> Number()
    {
        SkipBlanks();
        bool negative = false;
        // The sign is read here, with blanks allowed after it, because std::from_chars accepts no
        // leading '+'. It is applied to the parsed magnitude.
        if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) {
            negative = s_[pos_] == '-';
            ++pos_;
            SkipBlanks();
        }
        const size_t start = pos_;
        while (pos_ < s_.size() && IsDigit(s_[pos_]))
            ++pos_;
        // A '.' counts only when a digit follows it, so in "3." the scan stops before the dot.
        if (pos_ + 1 < s_.size() && s_[pos_] == '.' && IsDigit(s_[pos_ + 1])) {
            ++pos_;
            while (pos_ < s_.size() && IsDigit(s_[pos_]))
                ++pos_;
        }
        // A number is refused when nothing was read or a name character follows the digits, which
        // rules out exponents such as "1e5" and text such as "12ab".
        if (pos_ == start || (pos_ < s_.size() && IsNameChar(s_[pos_])))
            return std::nullopt;
        double v = 0.0;
        const auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, v);
        // from_chars must consume exactly the scanned bytes. A value outside the double range also
        // fails here.
        if (ec != std::errc() || end != s_.data() + pos_)
            return std::nullopt;
        return negative ? -v : v;
    }

    // s_ views the caller's text and columns_ refers to the caller's columns, so a Parser must not
    // outlive either; ParseFilter uses one only within a single call.
    std::string_view s_;
    size_t pos_ = 0;
    size_t terms_ = 0;
    const std::vector<Column>& columns_;
};

}  // namespace

bool RecordFilter::Accepts(const Record& r) const { return Evaluate(root_, r); }

std::shared_ptr<const RecordFilter> ParseFilter(std::string_view text, const std::vector<Column>& columns)
{
    // A fresh Parser is made for each call, so pos_ and terms_ always start at zero.
    auto root = Parser(text, columns).Whole();
    return root ? std::make_shared<const RecordFilter>(std::move(*root)) : nullptr;
}

}  // namespace kelsrv
