// Runtime values: NIL, logical, integer, long and double numbers with width and
// decimals, date, string, memo, array, block and pointer. Arrays and blocks are
// shared by reference, like the language's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

enum class Type : uint8_t {
    Nil,
    Logical,
    Integer,
    Long,
    Double,
    Date,
    String,
    Memo,
    Array,
    Block,
    Pointer
};

class Item;
using ItemArray = std::vector<Item>;
using BlockFn = std::function<Item(std::span<Item> args)>;

class Item {
public:
    Item() = default;  // NIL

    static Item logical(bool v);
    static Item integer(int32_t v, int width = 0);
    static Item longNum(int64_t v, int width = 0);
    static Item number(double v, int width = 0, int decimals = 0);
    static Item date(int32_t julian);                 // 0 is the empty date
    static Item dateText(std::string_view yyyymmdd);  // blanks or bad text: empty date
    static Item text(std::string_view s);
    static Item memo(std::string_view s);
    static Item array(size_t n = 0);
    static Item block(BlockFn fn);
    static Item pointer(void* p);

    Type type() const { return type_; }
    bool isNil() const { return type_ == Type::Nil; }
    bool isLogical() const { return type_ == Type::Logical; }
    bool isNumeric() const { return type_ == Type::Integer || type_ == Type::Long || type_ == Type::Double; }
    bool isString() const { return type_ == Type::String || type_ == Type::Memo; }
    bool isDate() const { return type_ == Type::Date; }
    bool isArray() const { return type_ == Type::Array; }
    bool isBlock() const { return type_ == Type::Block; }

    bool asLogical() const { return type_ == Type::Logical && logical_; }
    int64_t asLong() const;                              // numbers, truncated; 0 for other types
    double asDouble() const;                             // numbers; 0 for other types
    const std::string& asText() const { return text_; }  // strings and memos; "" otherwise
    // The characters of a string or memo, writable in place (len() of them); nullptr
    // for other types.
    char* textData() { return isString() ? text_.data() : nullptr; }
    int32_t julian() const { return type_ == Type::Date ? static_cast<int32_t>(int_) : 0; }
    std::string asDateText() const;  // "YYYYMMDD", eight blanks for the empty date
    void* asPointer() const { return type_ == Type::Pointer ? pointer_ : nullptr; }

    // A number's width: for a double with decimals the digits before its point, the point
    // and the decimals coming on top; for any other number the whole width.
    int width() const { return width_; }
    int decimals() const { return decimals_; }
    size_t len() const;  // characters of a string, elements of an array, 0 otherwise

    ItemArray& elements();  // arrays only
    const ItemArray& elements() const;
    void append(Item v);
    Item eval(std::span<Item> args = {}) const;  // blocks; NIL for other types

    // The value's type letter as the language's VALTYPE() gives it.
    char typeLetter() const;

private:
    Type type_ = Type::Nil;
    bool logical_ = false;
    int64_t int_ = 0;
    double double_ = 0;
    uint16_t width_ = 0;
    uint16_t decimals_ = 0;
    std::string text_;
    std::shared_ptr<ItemArray> array_;
    std::shared_ptr<BlockFn> block_;
    void* pointer_ = nullptr;
};

// Calendar helpers for dates held as Julian day numbers.
int32_t julianFromYmd(int year, int month, int day);  // 0 when not a valid date
void ymdFromJulian(int32_t julian, int& year, int& month, int& day);

}  // namespace rt
