/*
 * Turns a key expression's text into a tree of KeyNode values by recursive descent, and then
 * evaluates that tree on records. While it parses, it checks each name against the table's columns
 * and works out each node's result type and width. CompileKey runs the Parser and keeps the root
 * in a shared pointer. EvaluateKey walks the tree from that root, reading data values from the
 * record's values or, for KeyColumn nodes, from its keyValues. Nesting depth, term count and
 * constant size are capped, so an overlong text is refused. KeyColumnKey builds a one-node tree
 * directly, without parsing.
 */
#include "server/store/key_expr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace kelsrv {

enum class KeyOp {
    Column,
    Upper,
    Str,
    Dtos,
    Substr,
    Join,
    Add,
    KeyColumn  // a value the client sent: Record::keyValues[column]
};

// width is the length the node's value takes in a key: a text's character count, 8 for dates, 4
// for numbers and 1 for logicals. args holds one child for the functions and two for Join and Add.
struct KeyNode {
    KeyOp op = KeyOp::Column;
    KeyType type = KeyType::Character;
    size_t width = 0;
    size_t column = 0;
    kel::ColumnType columnType = kel::ColumnType::Character;
    int a = 0, b = 0;  // STR: length, decimals; SUBSTR: start, count (-1: the rest)
    std::vector<KeyNode> args;
};

namespace {

// These are limits on the text: how deep parentheses and calls may nest, the largest whole-number
// constant, and how many terms the whole expression may hold.
constexpr int kMaxDepth = 32;
constexpr int kMaxConstant = 255;
constexpr int kMaxTerms = 64;

class Parser {
public:
    Parser(std::string_view text, const std::vector<Column>& columns) : text_(text), columns_(columns) {}

    // Succeeds only when a single expression covers the whole text, trailing blanks aside. error
    // receives the first refusal recorded, or a general message when there was none.
    bool Parse(KeyNode& out, std::string& error)
    {
        if (!Expr(out, 0))
            return Fail(error);
        Blank();
        if (pos_ != text_.size()) {
            error_ = "unexpected text at " + std::to_string(pos_ + 1);
            return Fail(error);
        }
        return true;
    }

private:
    bool Fail(std::string& error)
    {
        error = error_.empty() ? "key expression not understood" : error_;
        return false;
    }

    // Only the first message is kept, because callers may refuse again after an inner failure. For
    // example, SUBSTR(c, 300) records "constant too large" rather than "SUBSTR needs a start". It
    // always returns false, so it can end a || chain.
    bool Refuse(std::string message)
    {
        if (error_.empty())
            error_ = std::move(message);
        return false;
    }

    void Blank()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }

    bool Take(char c)
    {
        Blank();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Letters, digits and underscores, in capitals, so that columns and functions match whatever
    // their case. The result is empty when the next character cannot start a name.
    std::string Name()
    {
        Blank();
        std::string name;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_++])));
        return name;
    }

    // Refuses as soon as the running value passes kMaxConstant. So 256 fails on its third digit,
    // and a long run of digits cannot overflow int.
    bool Constant(int& out)
    {
        Blank();
        size_t start = pos_;
        out = 0;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            out = out * 10 + (text_[pos_++] - '0');
            if (out > kMaxConstant)
                return Refuse("constant too large");
        }
        return pos_ != start || Refuse("whole-number constant expected");
    }

    // Sums are left-associative, so a + b + c becomes (a + b) + c. Both sides must share a type,
    // either text or number. A joined text is as wide as both texts together, for example a
    // 10-wide column plus a 20-wide one gives 30, while a numeric sum stays 4 wide.
    bool Expr(KeyNode& out, int depth)
    {
        if (depth > kMaxDepth)
            return Refuse("key expression nested too deeply");
        if (!Term(out, depth))
            return false;
        while (Take('+')) {
            KeyNode right;
            if (!Term(right, depth))
                return false;
            if (out.type != right.type || (out.type != KeyType::Character && out.type != KeyType::Numeric))
                return Refuse("+ needs two texts or two numbers");
            KeyNode sum;
            sum.op = out.type == KeyType::Character ? KeyOp::Join : KeyOp::Add;
            sum.type = out.type;
            sum.width = out.type == KeyType::Character ? out.width + right.width : 4;
            sum.args.push_back(std::move(out));
            sum.args.push_back(std::move(right));
            out = std::move(sum);
        }
        return true;
    }

    bool Term(KeyNode& out, int depth)
    {
        // terms_ counts every term in the whole text, nested ones too, so it bounds the tree's
        // size in the same way that kMaxDepth bounds its height.
        if (++terms_ > kMaxTerms)
            return Refuse("key expression too long");
        if (Take('('))
            return Expr(out, depth + 1) && (Take(')') || Refuse(") expected"));
        std::string name = Name();
        if (name.empty())
            return Refuse("name expected at " + std::to_string(pos_ + 1));
        // A name followed by "(" is a function call; otherwise the name must be a column.
        if (Take('('))
            return Call(name, out, depth + 1);
        return ColumnNamed(name, out);
    }

    // Column names match regardless of case, and the first match wins. Memo and other types that
    // have no case below are refused.
    bool ColumnNamed(const std::string& name, KeyNode& out)
    {
        for (size_t i = 0; i < columns_.size(); ++i) {
            std::string upper = columns_[i].name;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper != name)
                continue;
            out.op = KeyOp::Column;
            out.column = i;
            out.columnType = columns_[i].type;
            switch (columns_[i].type) {
            case kel::ColumnType::Character:
                out.type = KeyType::Character;
                out.width = columns_[i].length;
                return true;
            case kel::ColumnType::Int32:
            case kel::ColumnType::Double:
                out.type = KeyType::Numeric;
                out.width = 4;
                return true;
            case kel::ColumnType::Date:
                out.type = KeyType::Date;
                out.width = 8;
                return true;
            case kel::ColumnType::Logical:
                out.type = KeyType::Logical;
                out.width = 1;
                return true;
            default: return Refuse("column " + name + " cannot be a key");
            }
        }
        return Refuse("no column " + name);
    }

    // The first argument is parsed as a full expression before the function's name is checked. Any
    // further constants are read after the argument.
    bool Call(const std::string& name, KeyNode& out, int depth)
    {
        KeyNode arg;
        if (!Expr(arg, depth))
            return false;
        if (name == "UPPER" || name == "DTOS") {
            KeyType wanted = name == "UPPER" ? KeyType::Character : KeyType::Date;
            if (arg.type != wanted)
                return Refuse(name + " of a value of another type");
            out.op = name == "UPPER" ? KeyOp::Upper : KeyOp::Dtos;
            out.width = name == "UPPER" ? arg.width : 8;
        } else if (name == "STR") {
            if (arg.type != KeyType::Numeric)
                return Refuse("STR of a value that is not a number");
            out.op = KeyOp::Str;
            out.a = 10;
            out.b = 0;
            // Length and decimals are both optional. STR(n) is 10 wide with no decimals, and
            // STR(n, 6, 2) is 6 wide with two decimals. A constant that fails to parse ends the
            // call with its own message.
            if (Take(',') && (!Constant(out.a) || (Take(',') && !Constant(out.b))))
                return false;
            if (out.a == 0)
                return Refuse("STR length 0");
            out.width = static_cast<size_t>(out.a);
        } else if (name == "SUBSTR") {
            if (arg.type != KeyType::Character)
                return Refuse("SUBSTR of a value that is not a text");
            out.op = KeyOp::Substr;
            out.b = -1;
            if (!Take(',') || !Constant(out.a))
                return Refuse("SUBSTR needs a start");
            if (out.a == 0)
                return Refuse("SUBSTR start 0");
            if (Take(',') && !Constant(out.b))
                return false;
            // The width left from a 1-based start: a 10-wide text from start 4 leaves 10 - 4 + 1 =
            // 7, and a start past the width leaves 0. A given count caps this further, so
            // SUBSTR(c, 4, 3) is 3 wide.
            size_t rest = arg.width >= static_cast<size_t>(out.a) ? arg.width - out.a + 1 : 0;
            out.width = out.b < 0 ? rest : std::min(rest, static_cast<size_t>(out.b));
        } else {
            return Refuse("function " + name + " is not evaluated by the server");
        }
        // STR and DTOS turn their argument into text. UPPER and SUBSTR keep their argument's type,
        // which was already checked to be text.
        out.type = out.op == KeyOp::Dtos || out.op == KeyOp::Str ? KeyType::Character : arg.type;
        out.args.push_back(std::move(arg));
        return Take(')') || Refuse(") expected after the arguments of " + name);
    }

    std::string_view text_;
    const std::vector<Column>& columns_;
    size_t pos_ = 0;
    int terms_ = 0;
    std::string error_;
};

// Texts are cut or padded with blanks to the node's width, and dates to eight characters, so every
// key of one order has the same length. A column past the end of the record's values yields empty
// text, zero or false.
KeyValue ColumnKey(const KeyNode& n, const Record& record)
{
    KeyValue v;
    v.type = n.type;
    const std::vector<Value>& values = n.op == KeyOp::KeyColumn ? record.keyValues : record.values;
    if (n.column >= values.size())
        return v;
    const Value& value = values[n.column];
    switch (n.columnType) {
    case kel::ColumnType::Character:
        v.text = value.text.substr(0, n.width);
        v.text.resize(n.width, ' ');
        break;
    case kel::ColumnType::Int32: v.number = value.integer; break;
    case kel::ColumnType::Double: v.number = value.number; break;
    case kel::ColumnType::Date:
        v.text = value.text.substr(0, 8);
        v.text.resize(8, ' ');
        break;
    default: v.logical = value.logical;
    }
    return v;
}

// The number is right-aligned in length places. When the formatted number needs more places, or is
// not finite, the result is length asterisks. For example, 1234.5 with length 6 and 1 decimal
// gives "1234.5", while with length 5 it gives "*****".
std::string NumberText(double number, int length, int decimals)
{
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, "%*.*f", length, decimals, number);
    if (n < 0 || n > length || !std::isfinite(number))
        return std::string(static_cast<size_t>(length), '*');
    return std::string(buffer, static_cast<size_t>(n));
}

// The first child is evaluated first and the node's operation is applied to its value; Join and
// Add evaluate the second child as well. The type is then reset to the node's, because STR and
// DTOS change it.
KeyValue Evaluate(const KeyNode& n, const Record& record)
{
    if (n.op == KeyOp::Column || n.op == KeyOp::KeyColumn)
        return ColumnKey(n, record);
    KeyValue v = Evaluate(n.args[0], record);
    switch (n.op) {
    case KeyOp::Upper:
        for (char& c : v.text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
    case KeyOp::Str: v.text = NumberText(v.number, n.a, n.b); break;
    // A date is already held as its eight characters, so DTOS leaves the text as it is.
    case KeyOp::Dtos: break;
    case KeyOp::Substr: {
        size_t start = static_cast<size_t>(n.a) - 1;
        // start counts from 1, so SUBSTR(c, 2, 3) takes c's second to fourth characters. A start
        // past the end gives empty text, and a negative count takes the rest.
        v.text = start < v.text.size() ? v.text.substr(start, n.b < 0 ? std::string::npos : n.b) : std::string();
        break;
    }
    case KeyOp::Join: v.text += Evaluate(n.args[1], record).text; break;
    case KeyOp::Add: v.number += Evaluate(n.args[1], record).number; break;
    case KeyOp::Column:
    case KeyOp::KeyColumn: break;
    }
    v.type = n.type;
    return v;
}

}  // namespace

// out is written only on success. Copies of a CompiledKey share one tree through root.
bool CompileKey(std::string_view text, const std::vector<Column>& columns, CompiledKey& out, std::string& error)
{
    auto root = std::make_shared<KeyNode>();
    Parser parser(text, columns);
    if (!parser.Parse(*root, error))
        return false;
    out.type = root->type;
    out.width = root->width;
    out.root = std::move(root);
    return true;
}

KeyValue EvaluateKey(const CompiledKey& key, const Record& record) { return Evaluate(*key.root, record); }

// Only a bare data column counts here; a KeyColumn root gives kNoColumn.
size_t SoleColumn(const CompiledKey& key)
{
    return key.root && key.root->op == KeyOp::Column ? key.root->column : kNoColumn;
}

CompiledKey KeyColumnKey(size_t slot, const Column& c)
{
    auto node = std::make_shared<KeyNode>();
    node->op = KeyOp::KeyColumn;
    node->column = slot;
    node->columnType = c.type;
    switch (c.type) {
    case kel::ColumnType::Int32:
    case kel::ColumnType::Double: node->type = KeyType::Numeric; break;
    case kel::ColumnType::Date: node->type = KeyType::Date; break;
    case kel::ColumnType::Logical: node->type = KeyType::Logical; break;
    default: node->type = KeyType::Character;
    }
    // The width is the column's length for texts, 8 for dates and 4 for every other type.
    node->width = c.type == kel::ColumnType::Character ? c.length : c.type == kel::ColumnType::Date ? 8 : 4;
    CompiledKey key;
    key.type = node->type;
    key.width = node->width;
    key.root = std::move(node);
    return key;
}

}  // namespace kelsrv
