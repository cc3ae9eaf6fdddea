#include "server/tables/record_filter.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string>

namespace kelsrv {

namespace {

using kel::ColumnType;
using Predicate = RecordFilter::Predicate;

constexpr int kMaxDepth = 64;  // nesting of parentheses and .NOT.

enum class Op {
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge
};

struct Constant {
    enum class Kind {
        Text,
        Number,
        Logical
    } kind = Kind::Text;
    std::string text;
    double number = 0.0;
    bool logical = false;
};

template <class T>
bool Compare(T a, T b, Op op)
{
    switch (op) {
    case Op::Eq: return a == b;
    case Op::Ne: return !(a == b);
    case Op::Lt: return a < b;
    case Op::Le: return !(b < a);
    case Op::Gt: return b < a;
    case Op::Ge: return !(a < b);
    }
    return false;
}

std::string Padded(const std::string& v, size_t width)
{
    std::string s = v.substr(0, width);
    s.resize(width, ' ');
    return s;
}

class Parser {
public:
    Parser(std::string_view text, const Table& t) : s_(text), table_(t) {}

    std::optional<Predicate> Whole()
    {
        auto p = Or(0);
        SkipBlanks();
        if (!p || pos_ != s_.size())
            return std::nullopt;
        return p;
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
        for (size_t i = 0; i < word.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) != word[i])
                return false;
        }
        pos_ += word.size();
        return true;
    }

    std::optional<Predicate> Or(int depth)
    {
        auto left = And(depth);
        while (left && Take(".OR.")) {
            auto right = And(depth);
            if (!right)
                return std::nullopt;
            left = [a = *left, b = *right](const Record& r) { return a(r) || b(r); };
        }
        return left;
    }

    std::optional<Predicate> And(int depth)
    {
        auto left = Not(depth);
        while (left && Take(".AND.")) {
            auto right = Not(depth);
            if (!right)
                return std::nullopt;
            left = [a = *left, b = *right](const Record& r) { return a(r) && b(r); };
        }
        return left;
    }

    std::optional<Predicate> Not(int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        if (Take(".NOT.") || TakeBang()) {
            auto inner = Not(depth + 1);
            if (!inner)
                return std::nullopt;
            return [a = *inner](const Record& r) { return !a(r); };
        }
        return Primary(depth);
    }

    bool TakeBang()
    {
        SkipBlanks();
        if (pos_ < s_.size() && s_[pos_] == '!' && (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '=')) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::optional<Predicate> Primary(int depth)
    {
        if (Take("(")) {
            auto inner = Or(depth + 1);
            if (!inner || !Take(")"))
                return std::nullopt;
            return inner;
        }
        if (Take("DELETED()"))
            return [](const Record& r) { return r.deleted; };
        if (Take(".T."))
            return [](const Record&) { return true; };
        if (Take(".F."))
            return [](const Record&) { return false; };
        const auto column = ColumnName();
        if (!column)
            return std::nullopt;
        const auto op = Operator();
        if (!op) {
            if (table_.columns[*column].type != ColumnType::Logical)
                return std::nullopt;
            return [i = *column](const Record& r) { return i < r.values.size() && r.values[i].logical; };
        }
        const auto c = Value();
        if (!c)
            return std::nullopt;
        return Comparison(*column, *op, *c);
    }

    std::optional<size_t> ColumnName()
    {
        SkipBlanks();
        const size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
            ++pos_;
        const std::string_view name = s_.substr(start, pos_ - start);
        for (size_t i = 0; !name.empty() && i < table_.columns.size(); ++i) {
            const std::string& c = table_.columns[i].name;
            if (c.size() == name.size() && std::equal(c.begin(), c.end(), name.begin(), [](char a, char b) {
                    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
                }))
                return i;
        }
        pos_ = start;
        return std::nullopt;
    }

    std::optional<Op> Operator()
    {
        if (Take("==") || Take("=>") || Take("=<"))
            return std::nullopt;
        if (Take("<>") || Take("!=") || Take("#"))
            return Op::Ne;
        if (Take("<="))
            return Op::Le;
        if (Take(">="))
            return Op::Ge;
        if (Take("<"))
            return Op::Lt;
        if (Take(">"))
            return Op::Gt;
        if (Take("="))
            return Op::Eq;
        return std::nullopt;
    }

    std::optional<Constant> Value()
    {
        SkipBlanks();
        Constant c;
        if (pos_ < s_.size() && (s_[pos_] == '\'' || s_[pos_] == '"')) {
            const size_t end = s_.find(s_[pos_], pos_ + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            c.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
            return c;
        }
        if (Take(".T.") || Take(".F.")) {
            c.kind = Constant::Kind::Logical;
            c.logical = std::toupper(static_cast<unsigned char>(s_[pos_ - 2])) == 'T';
            return c;
        }
        c.kind = Constant::Kind::Number;
        const char* first = s_.data() + pos_;
        const auto [end, ec] = std::from_chars(first, s_.data() + s_.size(), c.number);
        if (ec != std::errc() || end == first)
            return std::nullopt;
        pos_ += size_t(end - first);
        return c;
    }

    std::optional<Predicate> Comparison(size_t i, Op op, const Constant& c) const
    {
        const Column& col = table_.columns[i];
        auto value = [i](const Record& r) -> const kelsrv::Value& {
            static const kelsrv::Value none;
            return i < r.values.size() ? r.values[i] : none;
        };
        switch (col.type) {
        case ColumnType::Character:
            if (c.kind != Constant::Kind::Text)
                return std::nullopt;
            if (op == Op::Eq || op == Op::Ne) {
                // Over the text's length: a value that begins with the text equals it.
                return [value, op, t = c.text, w = size_t(col.length)](const Record& r) {
                    return Compare(Padded(value(r).text, w).substr(0, t.size()), t, op);
                };
            }
            return [value, op, t = c.text, w = size_t(col.length)](const Record& r) {
                return Compare(Padded(value(r).text, w), Padded(t, w), op);
            };
        case ColumnType::Int32:
        case ColumnType::Double:
            if (c.kind != Constant::Kind::Number)
                return std::nullopt;
            return [value, op, n = c.number, integer = col.type == ColumnType::Int32](const Record& r) {
                return Compare(integer ? double(value(r).integer) : value(r).number, n, op);
            };
        case ColumnType::Logical:
            if (c.kind != Constant::Kind::Logical || (op != Op::Eq && op != Op::Ne))
                return std::nullopt;
            return [value, op, b = c.logical](const Record& r) { return Compare(value(r).logical, b, op); };
        case ColumnType::Date:
        case ColumnType::Memo: break;
        }
        return std::nullopt;
    }

    std::string_view s_;
    size_t pos_ = 0;
    const Table& table_;
};

}  // namespace

std::shared_ptr<const RecordFilter> ParseFilter(std::string_view text, const Table& t)
{
    auto p = Parser(text, t).Whole();
    return p ? std::make_shared<const RecordFilter>(std::move(*p)) : nullptr;
}

}  // namespace kelsrv
