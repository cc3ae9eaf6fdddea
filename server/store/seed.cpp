/*
 * Reads a seed JSON document into tables, checking every table, column, order and record as it is
 * read and turning each refusal into a one-line "place: reason" message. Each reader throws
 * SeedError through Fail, and ParseSeed alone catches it; for malformed JSON it asks
 * SeedSyntaxError for a message with a place, falling back to the parser's own text. Texts are
 * converted to the server's code page, and names are held to length limits and to what a client
 * can reach through a file path. LoadSeedFile reads a file into text and puts its path before any
 * error.
 */
#include "server/store/seed.h"

#include "server/store/code_page.h"
#include "server/store/key_expr.h"
#include "server/store/seed_place.h"
#include "server/store/table_orders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace kelsrv {

namespace {

using Json = nlohmann::json;
using kel::ColumnType;

// A client takes a number column without decimals for an int32 up to this width and for a
// double from the next one on, whatever the server says the column holds.
constexpr uint16_t kInt32Width = 9;

// A seed error: where it is and what is wrong.
struct SeedError {
    // The whole message, "place: reason", that ParseSeed returns as its error.
    std::string text;
};

// Since Fail throws, the line after each check runs only when the check passed.
[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw SeedError{where + ": " + what}; }

std::string Upper(std::string_view s)
{
    std::string u;
    // The cast to unsigned char keeps a byte above 127 from reaching toupper as a negative value.
    for (char c : s)
        u += char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

const Json& Member(const Json& object, const char* key, const std::string& where)
{
    auto it = object.find(key);
    if (it == object.end())
        Fail(where, std::string("missing \"") + key + "\"");
    return *it;
}

// Refuses a key that the object does not take: a misspelt key would otherwise be
// ignored and its setting silently take its default.
void OnlyKeys(const Json& object, std::initializer_list<const char*> known, const std::string& where)
{
    // nlohmann::json keeps an object's keys sorted, so when several keys are unknown, the one
    // first in sorted order is the one reported.
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) != known.end())
            continue;
        std::string list;
        for (const char* k : known)
            list += std::string(list.empty() ? "" : ", ") + k;
        Fail(where, "unknown key \"" + key + "\" (known: " + list + ")");
    }
}

// A text of the seed (UTF-8) in the server's code page.
std::string ServerText(const std::string& utf8, const std::string& where)
{
    std::string text, missing;
    // When the conversion fails, `missing` holds the characters the code page lacks; when it stays
    // empty the failure has another cause, and the message says only that the text cannot be
    // converted.
    if (!ToServerCodePage(utf8, text, missing))
        Fail(where, "text \"" + utf8 + "\" " +
                        (missing.empty()
                             ? std::string("cannot be converted to ") + kServerCodePage
                             : "has \"" + missing + "\", which the server's code page " + kServerCodePage + " lacks"));
    return text;
}

// The text at `key` of an object, a name of up to `limit` characters.
std::string Name(const Json& v, const char* key, const std::string& where, size_t limit, bool mayBeEmpty)
{
    if (!v.is_string())
        Fail(where, std::string("\"") + key + "\" is not a text");
    const std::string given = v.get<std::string>();
    std::string s = ServerText(given, where);
    // The limit and the NUL check apply to the converted text, not to the UTF-8 given, while the
    // message quotes the text as given.
    if ((!mayBeEmpty && s.empty()) || s.size() > limit || s.find('\0') != std::string::npos)
        Fail(where, key + (" \"" + given + "\" must have ") + (mayBeEmpty ? "0" : "1") + " to " +
                        std::to_string(limit) + " characters");
    return s;
}

bool EndsWithNoCase(std::string_view text, std::string_view end)
{
    // Only `text` is upper-cased, so `end` must already be upper case: "orders.ntx" ends with
    // ".NTX".
    return text.size() >= end.size() && Upper(text.substr(text.size() - end.size())) == end;
}

// The text of a name as the seed gives it, for messages (Name has checked that it is one).
std::string Given(const Json& v) { return v.get<std::string>(); }

// Refuses a name that no client reaches through a file path: a blank, \, / or :
// ends a name there, and the client drops the extensions `dropped` from its end.
void Reachable(const Json& v, const char* key, const std::string& where,
               std::initializer_list<std::string_view> dropped)
{
    const std::string given = Given(v);
    // The check runs on the text as given, before any conversion; e.g. "MY TABLE" is refused for
    // its blank.
    if (given.find_first_of(" \\/:") != std::string::npos)
        Fail(where,
             key + (" \"" + given + "\" has a blank, \\, / or :, where a client ends the name: no client reaches it"));
    for (std::string_view ext : dropped) {
        // A bag named "SALES.cdx" is refused here when ".CDX" is among the dropped extensions.
        if (EndsWithNoCase(given, ext))
            Fail(where, key + (" \"" + given + "\" ends in " + std::string(ext) +
                               ", which a client drops from the name: no client reaches it"));
    }
}

// A column name: a letter, then letters, digits or underscores (ASCII).
bool IsColumnName(std::string_view text)
{
    const auto letter = [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) != 0; };
    const auto wordChar = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    return !text.empty() && letter(text[0]) && std::all_of(text.begin(), text.end(), wordChar);
}

uint16_t Number16(const Json& object, const char* key, uint16_t fallback, const std::string& where)
{
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    // A missing key takes the fallback unchecked; a negative number, a fraction or 65536 is
    // refused.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > 0xFFFF)
        Fail(where, std::string("\"") + key + "\" is not a number from 0 to 65535");
    return uint16_t(it->get<uint64_t>());
}

Column ReadColumn(const Json& j, const std::string& where)
{
    // Type names must be given in lower case: "Character" is not found.
    static const std::map<std::string, ColumnType> types = {
        {"character", ColumnType::Character}, {"int32", ColumnType::Int32}, {"logical", ColumnType::Logical},
        {"date", ColumnType::Date},           {"memo", ColumnType::Memo},   {"double", ColumnType::Double}};
    if (!j.is_object())
        Fail(where, "not an object");
    OnlyKeys(j, {"name", "type", "length", "decimals", "memoTranslated"}, where);
    Column c;
    const Json& name = Member(j, "name", where);
    c.name = Name(name, "name", where, kMaxColumnName, false);
    if (!IsColumnName(c.name))
        Fail(where, "name \"" + Given(name) + "\" is not a column name: a letter, then letters, digits or _");
    const Json& type = Member(j, "type", where);
    auto it = type.is_string() ? types.find(type.get<std::string>()) : types.end();
    if (it == types.end())
        Fail(where, "type must be character, int32, logical, date, memo or double");
    c.type = it->second;
    switch (c.type) {
    // Defaults: character 10, int32 9, double 15 with 2 decimals; logical, date and memo have
    // fixed lengths that a "length" key cannot change.
    case ColumnType::Character: c.length = Number16(j, "length", 10, where); break;
    case ColumnType::Int32: c.length = Number16(j, "length", 9, where); break;
    case ColumnType::Double:
        c.length = Number16(j, "length", 15, where);
        c.decimals = Number16(j, "decimals", 2, where);
        break;
    case ColumnType::Logical: c.length = 1; break;
    case ColumnType::Date: c.length = 8; break;
    case ColumnType::Memo: c.length = kMemoColumnLength; break;
    }
    const bool sized = c.type == ColumnType::Character || c.type == ColumnType::Int32 || c.type == ColumnType::Double;
    // The test is whether the key is present, so "length": 1 on a logical column is refused too,
    // though the switch never read it.
    if (!sized && j.contains("length"))
        Fail(where, "\"length\" is for character, int32 and double columns only");
    if (c.type != ColumnType::Double && j.contains("decimals"))
        Fail(where, "\"decimals\" is for double columns only");
    // Every default is above zero, so a length of 0 comes only from the document.
    if (sized && c.length == 0)
        Fail(where, "\"length\" must be at least 1");
    // An int32 column of length 10 is refused.
    if (c.type == ColumnType::Int32 && c.length > kInt32Width)
        Fail(where, "\"length\" " + std::to_string(c.length) + " is more than an int32 column takes (at most " +
                        std::to_string(kInt32Width) + ": a client reads a wider one as a double)");
    // A double without decimals of length 9 is refused; length 10 is accepted.
    if (c.type == ColumnType::Double && c.decimals == 0 && c.length <= kInt32Width)
        Fail(where, "\"length\" " + std::to_string(c.length) +
                        " is too narrow for a double column without decimals (at least " +
                        std::to_string(kInt32Width + 1) + ": a client reads a narrower one as an int32)");
    // A number with decimals needs a digit and the point before them.
    if (c.type == ColumnType::Double && c.decimals > 0 && c.length < c.decimals + 2)
        Fail(where, "length " + std::to_string(c.length) + " leaves no room for " + std::to_string(c.decimals) +
                        " decimals (at least " + std::to_string(c.decimals + 2) + ")");
    // Only a memo column takes this key; a table-wide memoTranslated is read in ReadTable.
    if (auto t = j.find("memoTranslated"); t != j.end()) {
        if (c.type != ColumnType::Memo || !t->is_boolean())
            Fail(where, "\"memoTranslated\" is true or false, on memo columns only");
        c.memoTranslated = t->get<bool>();
    }
    return c;
}

int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must be 1 to 12; DateDigits checks it before calling.
    return month == 2 && leap ? 29 : days[month - 1];
}

// A number as the column shows it: its decimals, rounded.
std::string NumberText(double n, int decimals)
{
    char buf[400];
    // The number is rounded to the given decimals, e.g. 3.14159 with 2 becomes "3.14".
    std::snprintf(buf, sizeof buf, "%.*f", decimals, n);
    return buf;
}

std::string DateDigits(const std::string& text, const std::string& where)
{
    // An empty text is the empty date: eight blanks.
    if (text.empty())
        return std::string(8, ' ');
    const bool shape = text.size() == 10 && text[4] == '-' && text[7] == '-';
    // The text must be exactly "YYYY-MM-DD"; "2024-1-05" has 9 characters and leaves `digits`
    // empty.
    std::string digits = shape ? text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2) : "";
    for (char ch : digits) {
        if (!std::isdigit(static_cast<unsigned char>(ch)))
            digits.clear();
    }
    if (digits.size() != 8)
        Fail(where, "date \"" + text + "\" is not YYYY-MM-DD");
    // Each part is only digits by now, so stoi cannot throw.
    const int year = std::stoi(digits.substr(0, 4)), month = std::stoi(digits.substr(4, 2)),
              day = std::stoi(digits.substr(6, 2));
    // The year 0000 is refused.
    if (year < 1)
        Fail(where, "date \"" + text + "\" has no such year (the first is 0001)");
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        Fail(where, "date \"" + text + "\" has no such month or day");
    return digits;
}

Value ReadValue(const Json& j, const Column& c, const std::string& where)
{
    // Starting from the column's empty value lets a null leave the column empty.
    Value v = EmptyValue(c);
    if (j.is_null())
        return v;
    switch (c.type) {
    case ColumnType::Character:
    case ColumnType::Memo:
        if (!j.is_string())
            Fail(where, "value is not a text");
        v.text = ServerText(j.get<std::string>(), where);
        // Only character columns are held to their length, counted in the converted text; memo
        // texts have no limit.
        if (c.type == ColumnType::Character && v.text.size() > c.length)
            Fail(where, "text longer than the column's " + std::to_string(c.length) + " characters");
        break;
    case ColumnType::Date:
        if (!j.is_string())
            Fail(where, "date is not a text");
        v.text = DateDigits(j.get<std::string>(), where);
        break;
    case ColumnType::Logical:
        if (!j.is_boolean())
            Fail(where, "value is not true or false");
        v.logical = j.get<bool>();
        break;
    case ColumnType::Int32: {
        // A whole number too large for the parser's integers comes as a float.
        if (j.is_number_float() && std::fabs(j.get<double>()) > double(std::numeric_limits<int32_t>::max()) &&
            std::trunc(j.get<double>()) == j.get<double>())
            Fail(where, "value " + j.dump() + " does not fit 32 bits");
        if (!j.is_number_integer())
            Fail(where, "value is not a whole number");
        const int64_t n = j.get<int64_t>();
        // A value above the int64 range would turn negative as `n`, so unsigned values are tested
        // on their uint64 reading.
        if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max()))
            Fail(where, "value does not fit 32 bits");
        if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
            Fail(where, "value does not fit 32 bits");
        // The minus sign counts: -12345678 has 9 characters and fits length 9, -123456789 does
        // not.
        if (std::to_string(n).size() > c.length)
            Fail(where, "value " + std::to_string(n) + " is wider than the column's " + std::to_string(c.length) +
                            " characters");
        v.integer = int32_t(n);
        break;
    }
    case ColumnType::Double: {
        if (!j.is_number())
            Fail(where, "value is not a number");
        v.number = j.get<double>();
        const std::string text = NumberText(v.number, c.decimals);
        // The number must survive its rounding: 1.234 with 2 decimals shows as "1.23", which reads
        // back as 1.23, so it is refused.
        if (std::strtod(text.c_str(), nullptr) != v.number)
            Fail(where,
                 "value " + j.dump() + " has more than the column's " + std::to_string(c.decimals) + " decimals");
        // A minus sign and the point count: 12345.67 with 2 decimals shows as "12345.67", 8
        // characters, which a length of 7 refuses.
        if (text.size() > c.length)
            Fail(where, "value " + j.dump() + " is wider than the column's " + std::to_string(c.length) +
                            " characters (" + text + ")");
        break;
    }
    }
    return v;
}

Record ReadRecord(const Json& j, const std::vector<Column>& columns, const std::string& where)
{
    if (!j.is_object())
        Fail(where, "not an object");
    OnlyKeys(j, {"values", "deleted"}, where);
    const Json& values = Member(j, "values", where);
    // Fewer values than columns are allowed; the later columns get empty values.
    if (!values.is_array() || values.size() > columns.size())
        Fail(where, "\"values\" is not a list of at most one value per column");
    Record r;
    for (size_t i = 0; i < columns.size(); ++i)
        r.values.push_back(i < values.size() ? ReadValue(values[i], columns[i], where + ", column " + columns[i].name)
                                             : EmptyValue(columns[i]));
    if (auto d = j.find("deleted"); d != j.end()) {
        if (!d->is_boolean())
            Fail(where, "\"deleted\" is not true or false");
        r.deleted = d->get<bool>();
    }
    return r;
}

bool IsName(std::string_view text)
{
    // Unlike a column name, this may begin with a digit or underscore; it only tells a plain word
    // from text that may be an expression.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
    });
}

// The column that a seed order's key names: a seed order takes a bare column, not a memo.
size_t KeyColumn(const std::string& key, const std::vector<Column>& columns, const std::string& where)
{
    for (size_t c = 0; c < columns.size(); ++c) {
        // The match ignores case, and the first matching column is taken.
        if (Upper(columns[c].name) != Upper(key))
            continue;
        if (columns[c].type == ColumnType::Memo)
            Fail(where, "key \"" + key + "\" is a memo column: a memo cannot be a key");
        return c;
    }
    // A plain word naming no column fails at once; anything else is compiled only to choose the
    // message, so this function never returns past this point.
    if (IsName(key))
        Fail(where, "key \"" + key + "\" names no column");
    CompiledKey compiled;
    std::string error;
    if (CompileKey(key, columns, compiled, error))
        Fail(where, "key \"" + key + "\" is an expression: a seed order takes a bare column");
    Fail(where, "key \"" + key + "\" could not be read (" + error + "): a seed order takes a bare column");
}

std::vector<Order> ReadOrders(const Json& j, const std::vector<Column>& columns, const std::string& where)
{
    std::vector<Order> orders;
    if (!j.is_array())
        Fail(where, "\"orders\" is not a list");
    for (size_t i = 0; i < j.size(); ++i) {
        const std::string at = where + ", order " + std::to_string(i + 1);
        if (!j[i].is_object())
            Fail(at, "not an object");
        OnlyKeys(j[i], {"name", "key", "bag"}, at);
        Order o;
        // Any bad order throws, so ids are the 1-based list places, with no gaps.
        o.id = uint32_t(i + 1);
        // A client cuts every order and bag name it is given to 12 characters, and drops its
        // driver's extension from the end: .NTX for a single-order bag, .CDX or .IDX for a tag.
        const std::initializer_list<std::string_view> cdx = {".CDX", ".IDX"};
        if (auto bag = j[i].find("bag"); bag != j[i].end()) {
            o.bag = Name(*bag, "bag", at, kMaxBagName, false);
            Reachable(*bag, "bag", at, cdx);
        }
        const Json& name = Member(j[i], "name", at);
        o.name = Name(name, "name", at, kMaxBagName, false);
        // The order's own name is checked against the extension its kind of bag drops: .NTX alone,
        // or .CDX and .IDX as a tag; order names share the bag-name limit.
        if (o.bag.empty())
            Reachable(name, "name", at, {".NTX"});
        else
            Reachable(name, "name", at, cdx);
        const Json& key = Member(j[i], "key", at);
        if (!key.is_string())
            Fail(at, "\"key\" is not a text");
        o.keyText = key.get<std::string>();
        // The key column is found before the duplicate checks, since those compare columns.
        const size_t c = KeyColumn(o.keyText, columns, at);
        for (const Order& other : orders) {
            // Names are compared without case, so "ByName" and "BYNAME" clash.
            if (Upper(other.name) == Upper(o.name))
                Fail(at, "order name " + Given(name) + " given twice");
            if (other.column == c)
                Fail(at, "a second order on column " + columns[c].name);
        }
        o.column = c;
        orders.push_back(std::move(o));
    }
    return orders;
}

Table ReadTable(const Json& j, const std::string& where)
{
    if (!j.is_object())
        Fail(where, "not an object");
    Table t;
    const Json& name = Member(j, "name", where);
    t.name = Name(name, "name", where, kMaxTableName, false);
    // Messages from here on carry the table's name, e.g. "table 2 (CUSTOMER)"; errors in the name
    // itself show only "table 2".
    const std::string at = where + " (" + Given(name) + ")";
    Reachable(name, "name", at, {".DBF"});
    OnlyKeys(j, {"owner", "name", "memoTranslated", "columns", "orders", "records"}, at);
    if (auto o = j.find("owner"); o != j.end()) {
        // An owner may be empty; no extension is dropped from it, but it may hold no blank, \, /
        // or :.
        t.owner = Name(*o, "owner", at, kMaxTableName, true);
        Reachable(*o, "owner", at, {});
    }
    if (auto m = j.find("memoTranslated"); m != j.end()) {
        if (!m->is_boolean())
            Fail(at, "\"memoTranslated\" is not true or false");
        t.memoTranslated = m->get<bool>();
    }
    const Json& columns = Member(j, "columns", at);
    if (!columns.is_array() || columns.empty())
        Fail(at, "\"columns\" is not a list of at least one column");
    std::set<std::string> names;
    for (size_t i = 0; i < columns.size(); ++i) {
        t.columns.push_back(ReadColumn(columns[i], at + ", column " + std::to_string(i + 1)));
        // Column names must differ without regard to case.
        if (!names.insert(Upper(t.columns.back().name)).second)
            Fail(at, "column name " + t.columns.back().name + " given twice");
    }
    // Orders are read after every column, since each key must name one of them.
    if (auto o = j.find("orders"); o != j.end())
        t.orders = ReadOrders(*o, t.columns, at);
    if (auto r = j.find("records"); r != j.end()) {
        if (!r->is_array())
            Fail(at, "\"records\" is not a list");
        for (size_t i = 0; i < r->size(); ++i)
            t.records.push_back(ReadRecord((*r)[i], t.columns, at + ", record " + std::to_string(i + 1)));
    }
    return t;
}

}  // namespace

bool ParseSeed(std::string_view document, std::vector<Table>& out, std::string& error)
{
    try {
        // Malformed JSON throws Json::exception here, caught below.
        const Json doc = Json::parse(document);
        if (!doc.is_object())
            Fail("seed", "not an object");
        OnlyKeys(doc, {"tables"}, "seed");
        const Json& tables = Member(doc, "tables", "seed");
        if (!tables.is_array())
            Fail("seed", "\"tables\" is not a list");
        std::vector<Table> read;
        std::set<std::string> keys;
        for (size_t i = 0; i < tables.size(); ++i) {
            read.push_back(ReadTable(tables[i], "table " + std::to_string(i + 1)));
            // The key is owner and name in upper case joined by a NUL; Name refuses a NUL in
            // either, so owner "A" with name "BC" cannot collide with owner "AB" with name "C".
            if (!keys.insert(Upper(read.back().owner) + '\0' + Upper(read.back().name)).second)
                Fail("table " + std::to_string(i + 1), "table " + Given(tables[i].at("name")) + " given twice");
        }
        // Out changes only when every table was read; on any failure it keeps what it held.
        out = std::move(read);
        return true;
    } catch (const SeedError& e) {
        error = e.text;
    } catch (const Json::exception& e) {
        // SeedSyntaxError parses again to place the error; it returns empty when that parse
        // succeeds, and the exception's own text is used then.
        error = SeedSyntaxError(document);
        if (error.empty())
            error = e.what();
    }
    return false;
}

bool LoadSeedFile(const std::string& path, std::vector<Table>& out, std::string& error)
{
    std::error_code ec;
    // A folder gets its own message; when the check itself fails, ec takes the error and the open
    // below decides.
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": is a folder, not a seed file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    // The whole file is read as bytes, unchanged, into one text.
    text << in.rdbuf();
    if (!ParseSeed(text.str(), out, error)) {
        // The path goes before the seed's own "place: reason" message.
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace kelsrv
