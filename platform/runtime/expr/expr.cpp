/*
 * Turns expression text into a tree of shared, read-only nodes and evaluates it against the
 * current work area, memory variables and callable functions. A Lexer splits the text into tokens,
 * using the previous token to decide whether '[' opens a string. A Parser builds nodes by
 * precedence climbing: .OR. lowest, then .AND., .NOT., relations, + -, * / %, powers, then signs.
 * It caps both tree depth and its own recursion. eval walks the tree and throws every failure as
 * EvalError, which compile and run turn into a runtime error before giving nullptr or NIL.
 */
#include "platform/runtime/expr/expr.h"

#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfuncs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/expr/memvar.h"
#include "platform/runtime/expr/ops.h"
#include "platform/runtime/stdfuncs.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rt::expr {

enum class Kind : uint8_t {
    Literal,
    Name,
    AliasName,
    Call,
    Unary,
    Binary,
    Iif
};

// Nodes are built only by the Parser and then held as const, so a compiled tree can be run any
// number of times and shared by block copies.
struct Node {
    Kind kind = Kind::Literal;
    Op op = Op::Add;
    Item value;         // Literal
    std::string name;   // Name, AliasName (the name), Call (upper-cased)
    std::string alias;  // AliasName
    // Height of the subtree, 1 for a leaf; withKids sets it to one more than the deepest kid.
    int depth = 1;
    std::vector<std::shared_ptr<const Node>> kids;
};

using NodePtr = std::shared_ptr<const Node>;

namespace {

// Deeper trees are refused, so that neither parsing nor running can exhaust the stack.
constexpr int kMaxDepth = 200;

// The operation is always the whole source text, not the position of the bad token.
[[noreturn]] void syntaxError(std::string_view text)
{
    throw EvalError{kGenSyntax, kSubSyntax, "Syntax error", std::string(text)};
}

// ---- tokens ----

enum class Tok : uint8_t {
    End,
    Number,
    String,
    Ident,
    Logical,
    Nil,
    Sym
};

struct Token {
    Tok kind = Tok::End;
    std::string text;  // Ident upper-cased, Sym the operator, String the contents
    Item value;
};

// Holds only a view of the text, so the text must outlive lexing; compile keeps its own copy for
// the Compiled object.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // prevOperand: the previous token ends an operand, so '[' is not a string.
    Token next(bool prevOperand)
    {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
        Token t;
        if (pos_ >= s_.size())
            return t;
        char c = s_[pos_];
        // A leading dot starts a number only when a digit follows, as in ".5", so ".T." and
        // ".AND." reach dotted() instead.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))))
            return number();
        // After an operand, '[' is not in the symbol table either, so it ends in a syntax error.
        if (c == '"' || c == '\'' || (c == '[' && !prevOperand))
            return string(c == '[' ? ']' : c);
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t b = pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
                ++pos_;
            t.kind = Tok::Ident;
            // Identifiers are upper-cased here, so every name the parser and evaluator see is
            // upper case.
            t.text = upperText(s_.substr(b, pos_ - b));
            if (t.text == "NIL")
                t.kind = Tok::Nil;
            return t;
        }
        if (c == '.')
            return dotted();
        // Longer symbols come first so that, for example, "<=" is one token instead of "<"
        // followed by "=".
        static const char* const syms[] = {"**", "==", "!=", "<>", "<=", ">=", "->", "+", "-", "*", "/",
                                           "%",  "^",  "$",  "=",  "#",  "<",  ">",  "(", ")", ",", "!"};
        for (const char* sym : syms) {
            size_t n = std::strlen(sym);
            if (s_.substr(pos_, n) == sym) {
                pos_ += n;
                t.kind = Tok::Sym;
                t.text = sym;
                return t;
            }
        }
        // Any other character, such as '@', is a syntax error.
        syntaxError(s_);
    }

private:
    // Up to 18 digits without decimals fit in int64 and become a 32-bit integer when they fit,
    // else a long: "42" is an integer, "3000000000" a long. Decimals or longer digit runs become a
    // double, passing the count of decimal digits, so "12.50" gives 12.5 with 2.
    Token number()
    {
        size_t b = pos_;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
        int dec = 0;
        // A dot belongs to the number only when a digit follows, so "1.AND.x" lexes as 1 followed
        // by the .AND. operator.
        bool dot = pos_ + 1 < s_.size() && s_[pos_] == '.' && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]));
        if (dot) {
            ++pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])))
                ++pos_, ++dec;
        }
        std::string digits(s_.substr(b, pos_ - b));
        Token t;
        t.kind = Tok::Number;
        if (dec == 0 && digits.size() <= 18) {
            int64_t v = std::strtoll(digits.c_str(), nullptr, 10);
            t.value = v <= INT32_MAX ? Item::integer(static_cast<int32_t>(v)) : Item::longNum(v);
        } else {
            t.value = Item::number(std::strtod(digits.c_str(), nullptr), 0, dec);
        }
        return t;
    }

    // The first closing character ends the string, so a string cannot contain its own delimiter;
    // an unclosed string is a syntax error.
    Token string(char close)
    {
        size_t b = ++pos_;
        while (pos_ < s_.size() && s_[pos_] != close)
            ++pos_;
        if (pos_ >= s_.size())
            syntaxError(s_);
        Token t;
        t.kind = Tok::String;
        t.value = Item::text(s_.substr(b, pos_ - b));
        ++pos_;
        return t;
    }

    // Dotted words match case-insensitively; .Y. and .N. mean the same as .T. and .F. Operator
    // words come back as Sym tokens carrying their text, so the parser tests them with isSym like
    // other symbols.
    Token dotted()
    {
        static const struct {
            const char* word;
            Tok kind;
            const char* sym;
            bool value;
        } words[] = {{".AND.", Tok::Sym, ".AND.", false}, {".OR.", Tok::Sym, ".OR.", false},
                     {".NOT.", Tok::Sym, ".NOT.", false}, {".T.", Tok::Logical, "", true},
                     {".F.", Tok::Logical, "", false},    {".Y.", Tok::Logical, "", true},
                     {".N.", Tok::Logical, "", false}};
        for (const auto& w : words) {
            size_t n = std::strlen(w.word);
            if (pos_ + n <= s_.size() && upperText(s_.substr(pos_, n)) == w.word) {
                pos_ += n;
                Token t;
                t.kind = w.kind;
                t.text = w.sym;
                if (w.kind == Tok::Logical)
                    t.value = Item::logical(w.value);
                return t;
            }
        }
        syntaxError(s_);
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// ---- parser: precedence climbing ----

class Parser {
public:
    // Reads the first token at once, so tok_ always holds the current token not yet consumed.
    explicit Parser(std::string_view s) : lex_(s), text_(s) { advance(); }

    // Empty text and leftover tokens, as in "1 2", are syntax errors.
    NodePtr parseAll()
    {
        if (tok_.kind == Tok::End)
            syntaxError(text_);
        NodePtr n = orExpr();
        if (tok_.kind != Tok::End)
            syntaxError(text_);
        return n;
    }

private:
    void advance()
    {
        // The token being replaced tells the lexer whether an operand just ended. In "x = [abc]",
        // the '[' follows '=' and is read as a string.
        bool operand = tok_.kind == Tok::Number || tok_.kind == Tok::String || tok_.kind == Tok::Ident ||
                       tok_.kind == Tok::Logical || tok_.kind == Tok::Nil ||
                       (tok_.kind == Tok::Sym && tok_.text == ")");
        tok_ = lex_.next(operand);
    }
    bool isSym(const char* s) const { return tok_.kind == Tok::Sym && tok_.text == s; }
    void expect(const char* s)
    {
        if (!isSym(s))
            syntaxError(text_);
        advance();
    }

    // Depth is checked on every node built, so left-associative chains are caught too. "1+1+1…"
    // keeps parser recursion flat but grows depth by one per operator, so about 200 operators are
    // refused.
    NodePtr withKids(std::shared_ptr<Node> n, std::vector<NodePtr> kids)
    {
        for (const auto& k : kids)
            n->depth = std::max(n->depth, k->depth + 1);
        if (n->depth > kMaxDepth)
            syntaxError(text_);
        n->kids = std::move(kids);
        return n;
    }
    NodePtr binary(Op op, NodePtr a, NodePtr b)
    {
        auto n = std::make_shared<Node>();
        n->kind = Kind::Binary;
        n->op = op;
        return withKids(n, {std::move(a), std::move(b)});
    }
    NodePtr unary(Op op, NodePtr a)
    {
        auto n = std::make_shared<Node>();
        n->kind = Kind::Unary;
        n->op = op;
        return withKids(n, {std::move(a)});
    }
    // Guards the recursion of the parser itself.
    struct Nest {
        explicit Nest(Parser& p) : p_(p)
        {
            if (++p_.nesting_ > kMaxDepth)
                syntaxError(p_.text_);
        }
        ~Nest() { --p_.nesting_; }
        Parser& p_;
    };

    NodePtr orExpr()
    {
        Nest nest(*this);
        NodePtr n = andExpr();
        while (isSym(".OR.")) {
            advance();
            n = binary(Op::Or, n, andExpr());
        }
        return n;
    }
    NodePtr andExpr()
    {
        NodePtr n = notExpr();
        while (isSym(".AND.")) {
            advance();
            n = binary(Op::And, n, notExpr());
        }
        return n;
    }
    NodePtr notExpr()
    {
        // "!=" is lexed as one symbol, so a lone "!" here is always the prefix NOT.
        if (isSym(".NOT.") || isSym("!")) {
            Nest nest(*this);
            advance();
            return unary(Op::Not, notExpr());
        }
        return relation();
    }
    NodePtr relation()
    {
        NodePtr n = additive();
        static const struct {
            const char* sym;
            Op op;
        } rels[] = {{"==", Op::ExactEq}, {"=", Op::Eq},  {"!=", Op::Ne}, {"<>", Op::Ne}, {"#", Op::Ne},
                    {"<=", Op::Le},      {">=", Op::Ge}, {"<", Op::Lt},  {">", Op::Gt},  {"$", Op::Contains}};
        // Relations chain to the left: "a < b = .T." compares (a < b) with .T.
        for (bool more = true; more;) {
            more = false;
            for (const auto& r : rels)
                if (isSym(r.sym)) {
                    advance();
                    n = binary(r.op, n, additive());
                    more = true;
                    break;
                }
        }
        return n;
    }
    NodePtr additive()
    {
        NodePtr n = multiplicative();
        // Every binary level associates to the left: "8-3-2" parses as (8-3)-2.
        while (isSym("+") || isSym("-")) {
            Op op = isSym("+") ? Op::Add : Op::Sub;
            advance();
            n = binary(op, n, multiplicative());
        }
        return n;
    }
    NodePtr multiplicative()
    {
        NodePtr n = power();
        while (isSym("*") || isSym("/") || isSym("%")) {
            Op op = isSym("*") ? Op::Mul : isSym("/") ? Op::Div : Op::Mod;
            advance();
            n = binary(op, n, power());
        }
        return n;
    }
    // Powers also associate to the left, so "2^3^2" parses as (2^3)^2. Signs bind tighter, so
    // "-2^2" parses as (-2)^2.
    NodePtr power()
    {
        NodePtr n = signedTerm();
        while (isSym("**") || isSym("^")) {
            advance();
            n = binary(Op::Pow, n, signedTerm());
        }
        return n;
    }
    NodePtr signedTerm()
    {
        if (isSym("-") || isSym("+")) {
            Nest nest(*this);
            Op op = isSym("-") ? Op::Neg : Op::Plus;
            advance();
            return unary(op, signedTerm());
        }
        return primary();
    }
    NodePtr primary()
    {
        // A fresh Node defaults to Kind::Literal, so literal tokens only need their value copied.
        auto n = std::make_shared<Node>();
        switch (tok_.kind) {
        case Tok::Number:
        case Tok::String:
        case Tok::Logical:
        case Tok::Nil:
            n->value = tok_.value;
            advance();
            return n;
        case Tok::Ident: return identifier();
        case Tok::Sym:
            if (isSym("(")) {
                advance();
                NodePtr inner = orExpr();
                expect(")");
                // The inner node is returned as is, so parentheses add no depth to the tree.
                return inner;
            }
            [[fallthrough]];
        default: syntaxError(text_);
        }
    }
    // A name followed by "(" is a call. IIF or IF with exactly three arguments becomes a
    // conditional. "alias->name" becomes an aliased name, and anything else a plain name.
    NodePtr identifier()
    {
        auto n = std::make_shared<Node>();
        std::string name = tok_.text;
        advance();
        if (isSym("(")) {
            advance();
            // Only IIF and IF check the argument count; other calls accept any number, including
            // none.
            n->kind = (name == "IIF" || name == "IF") ? Kind::Iif : Kind::Call;
            n->name = name;
            if (!isSym(")")) {
                n->kids.push_back(orExpr());
                while (isSym(",")) {
                    advance();
                    n->kids.push_back(orExpr());
                }
            }
            expect(")");
            if (n->kind == Kind::Iif && n->kids.size() != 3)
                syntaxError(text_);
            // The kids are moved out and handed back through withKids, so the call node's depth is
            // computed and checked.
            std::vector<NodePtr> kids = std::move(n->kids);
            return withKids(n, std::move(kids));
        }
        if (isSym("->")) {
            advance();
            // Only an identifier may follow "->", so "A->(x)" is a syntax error.
            if (tok_.kind != Tok::Ident)
                syntaxError(text_);
            n->kind = Kind::AliasName;
            n->alias = name;
            n->name = tok_.text;
            advance();
            return n;
        }
        n->kind = Kind::Name;
        n->name = name;
        return n;
    }

    Lexer lex_;
    std::string_view text_;
    Token tok_;
    int nesting_ = 0;
};

// ---- evaluation ----

int fieldIndex(db::Area* a, const std::string& name)
{
    // Gives the 1-based field number, or 0 when there is no area or no field with exactly this
    // name.
    if (!a)
        return 0;
    for (uint16_t i = 0; i < a->fieldCount; ++i)
        if (name == a->fields[i].name)
            return i + 1;
    return 0;
}

// Requires a non-null area and a valid 1-based index, as fieldIndex returns.
Item fieldValue(db::Area* a, int index)
{
    Item v;
    a->table->getValue(a, static_cast<uint16_t>(index), &v);
    return v;
}

// M and MEMVAR look only at memory variables. FIELD and _FIELD mean the current area, and any
// other alias is looked up by name. A missing area or field is an error.
Item aliasField(const Node& n)
{
    if (n.alias == "M" || n.alias == "MEMVAR") {
        if (Item* v = memvarFind(n.name))
            return *v;
        throw EvalError{kGenNoVar, kSubNoVar, "Variable does not exist", n.name};
    }
    db::Area* a = (n.alias == "FIELD" || n.alias == "_FIELD") ? db::currentArea() : db::areaAt(db::aliasFind(n.alias));
    if (!a)
        throw EvalError{kGenNoAlias, kSubNoAlias, "Alias does not exist", n.alias};
    int i = fieldIndex(a, n.name);
    if (!i)
        throw EvalError{kGenNoVar, kSubNoVar, "Variable does not exist", n.name};
    return fieldValue(a, i);
}

Item eval(const Node& n);

Item callFunction(const Node& n)
{
    // Built-in functions are looked up first, so they hide any function of the same name found by
    // findFunction.
    Function fn = builtinFunction(n.name);
    if (!fn)
        fn = findFunction(n.name);
    if (!fn)
        throw EvalError{kGenNoFunc, kSubNoFunc, "Undefined function", n.name};
    std::vector<Item> args;
    args.reserve(n.kids.size());
    // Arguments are evaluated left to right before the call; an error in one stops the call.
    for (const auto& k : n.kids)
        args.push_back(eval(*k));
    return call(fn, args);
}

// .AND. and .OR. stop at a left operand that decides; the other operators take both
// operands, evaluated left to right, so their side effects happen in the order written.
Item binary(const Node& n)
{
    if (n.op == Op::And || n.op == Op::Or) {
        // With .AND., a left .F. returns .F. without evaluating the right side; with .OR., a left
        // .T. returns .T.
        bool left = truth(eval(*n.kids[0]), n.op == Op::And ? ".AND." : ".OR.");
        if (left == (n.op == Op::Or))
            return Item::logical(left);
        return Item::logical(truth(eval(*n.kids[1]), n.op == Op::And ? ".AND." : ".OR."));
    }
    // C++ leaves the order of function arguments unspecified, so the operands are evaluated into
    // locals first to keep left-to-right order.
    const Item left = eval(*n.kids[0]);
    const Item right = eval(*n.kids[1]);
    return applyBinary(n.op, left, right);
}

Item eval(const Node& n)
{
    switch (n.kind) {
    case Kind::Literal: return n.value;
    case Kind::Name: {
        db::Area* a = db::currentArea();
        // A field of the current area hides a memory variable of the same name; M->name reaches
        // the variable.
        if (int i = fieldIndex(a, n.name))
            return fieldValue(a, i);
        if (Item* v = memvarFind(n.name))
            return *v;
        throw EvalError{kGenNoVar, kSubNoVar, "Variable does not exist", n.name};
    }
    case Kind::AliasName: return aliasField(n);
    case Kind::Call: return callFunction(n);
    // Only the chosen branch is evaluated, so the other branch's side effects and errors never
    // happen.
    case Kind::Iif: return truth(eval(*n.kids[0]), "IIF") ? eval(*n.kids[1]) : eval(*n.kids[2]);
    case Kind::Unary: return applyUnary(n.op, eval(*n.kids[0]));
    case Kind::Binary: return binary(n);
    }
    return Item();
}

// The new error keeps subsystem "BASE", severity error and no flags, so launch allows only break.
// The answer is ignored either way.
void raise(const EvalError& e)
{
    ErrorObject o;
    o.genCode = e.genCode;
    o.subCode = e.subCode;
    o.description = e.description;
    o.operation = e.operation;
    launch(o);
}

}  // namespace

Compiled::Compiled(std::shared_ptr<const Node> root, std::string text) : root_(std::move(root)), text_(std::move(text))
{}

// On a parse failure the error is raised and nullptr returned. The text is copied into the
// Compiled object because the Parser held only views of it.
std::unique_ptr<Compiled> compile(std::string_view text)
{
    try {
        Parser p(text);
        return std::make_unique<Compiled>(p.parseAll(), std::string(text));
    } catch (const EvalError& e) {
        raise(e);
        return nullptr;
    }
}

// Any error raised while running ends with NIL; the handler's answer never leads to a retry.
Item run(const Compiled& c, bool* ok)
{
    try {
        Item v = eval(*c.root());
        if (ok)
            *ok = true;
        return v;
    } catch (const EvalError& e) {
        if (ok)
            *ok = false;
        raise(e);
        return Item();
    }
}

Item evaluate(std::string_view text, bool* ok)
{
    auto c = compile(text);
    if (!c) {
        if (ok)
            *ok = false;
        return Item();
    }
    return run(*c, ok);
}

// Compiles once, when the block is made, so a syntax error is raised then and every later call
// gives NIL. The shared_ptr lets copies of the block share one tree.
Item blockFor(std::string_view text)
{
    std::shared_ptr<Compiled> c(compile(text));
    return Item::block([c](std::span<Item>) { return c ? run(*c) : Item(); });
}

// The Item takes ownership of the Compiled object, which must be freed by release.
Item wrap(std::unique_ptr<Compiled> c) { return Item::pointer(c.release()); }

Compiled* fromItem(const Item& v) { return static_cast<Compiled*>(v.asPointer()); }

void release(Item& v)
{
    // Resets the value to NIL so it no longer holds the deleted pointer.
    delete fromItem(v);
    v = Item();
}

}  // namespace rt::expr
