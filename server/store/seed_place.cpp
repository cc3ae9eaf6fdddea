#include "server/store/seed_place.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelsrv {

namespace {

using Json = nlohmann::json;

constexpr int kNumberOverflow = 406;  // the parser's id for a number no double holds

// One open object or list of the document: the key read last in an object, the elements
// begun so far in a list.
struct Level {
    bool list = false;
    std::string key;
    size_t elements = 0;
};

// Follows the document's structure as the parser reads it, remembering the names that the
// place of an error needs: the table's name and its columns' names.
class PlaceTracker {
public:
    bool null() { return Value(); }
    bool boolean(bool) { return Value(); }
    bool number_integer(int64_t) { return Value(); }
    bool number_unsigned(uint64_t) { return Value(); }
    bool number_float(double, const std::string&) { return Value(); }
    bool binary(Json::binary_t&) { return Value(); }
    bool string(std::string& text)
    {
        Value();
        if (Is(3, "name"))
            tableName_ = text;
        else if (Is(5, "name") && levels_[2].key == "columns")
            columns_.push_back(text);
        return true;
    }
    bool start_object(size_t) { return Open(false); }
    bool start_array(size_t) { return Open(true); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(std::string& k)
    {
        levels_.back().key = k;
        return true;
    }
    bool parse_error(size_t, const std::string& token, const nlohmann::detail::exception& e)
    {
        if (e.id != kNumberOverflow) {
            error_ = Reason(e.what());
            return false;
        }
        Value();  // the number is the element that failed
        error_ = "number " + token + " is too large";
        return false;
    }

    std::string Message() const { return Place() + ": " + error_; }

private:
    // The element that begins now counts in its list.
    bool Value()
    {
        if (!levels_.empty() && levels_.back().list)
            ++levels_.back().elements;
        return true;
    }
    bool Open(bool list)
    {
        Value();
        if (levels_.size() == 2 && levels_[1].list) {  // a new table
            tableName_.clear();
            columns_.clear();
        }
        levels_.push_back(Level{list, {}, 0});
        return true;
    }
    bool Close()
    {
        levels_.pop_back();
        return true;
    }
    // Whether the level at `depth` is an object whose current key is `k`.
    bool Is(size_t depth, const char* k) const
    {
        return levels_.size() == depth && !levels_.back().list && levels_.back().key == k;
    }
    // The parser's text without its "[json.exception...] " tag.
    static std::string Reason(const std::string& what)
    {
        const size_t end = what.find("] ");
        return end == std::string::npos ? what : what.substr(end + 2);
    }
    std::string Place() const
    {
        if (levels_.size() < 3 || levels_[0].key != "tables" || !levels_[1].list)
            return "seed";
        std::string at = "table " + std::to_string(levels_[1].elements);
        if (!tableName_.empty())
            at += " (" + tableName_ + ")";
        if (levels_.size() < 4 || !levels_[3].list)
            return at;
        const std::string& part = levels_[2].key;
        const size_t n = levels_[3].elements;
        if (part == "columns" || part == "orders" || part == "records")
            at += ", " + part.substr(0, part.size() - 1) + " " + std::to_string(n);
        if (part != "records" || levels_.size() < 6 || levels_[4].key != "values" || !levels_[5].list)
            return at;
        const size_t v = levels_[5].elements;
        return at + ", " +
               (v >= 1 && v <= columns_.size() ? "column " + columns_[v - 1] : "value " + std::to_string(v));
    }

    std::vector<Level> levels_;
    std::string tableName_;
    std::vector<std::string> columns_;
    std::string error_;
};

}  // namespace

std::string SeedSyntaxError(std::string_view document)
{
    PlaceTracker tracker;
    if (Json::sax_parse(document, &tracker))
        return {};
    return tracker.Message();
}

}  // namespace kelsrv
