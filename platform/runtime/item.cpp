/*
 * Builds Items through named constructors that set the type tag and only the fields that type
 * uses. Accessors convert them back and give neutral values (0, empty, NIL) for other types. Dates
 * are Julian day numbers, with 0 as the empty date. The two calendar helpers convert day numbers
 * to and from year, month and day, and dateText and asDateText use them for eight-digit text.
 */
#include "platform/runtime/item.h"

#include <cmath>
#include <stdexcept>

namespace rt {

namespace {

// Picks 10 for values from -999999999 to 9999999999 and 20 outside that range: 42 gets 10,
// 10000000000 gets 20.
int defaultWidth(int64_t v) { return (v >= -999999999 && v <= 9999999999) ? 10 : 20; }

}  // namespace

Item Item::logical(bool v)
{
    Item i;
    i.type_ = Type::Logical;
    i.logical_ = v;
    return i;
}

Item Item::integer(int32_t v, int width)
{
    Item i;
    i.type_ = Type::Integer;
    i.int_ = v;
    i.width_ = static_cast<uint16_t>(width > 0 ? width : defaultWidth(v));
    return i;
}

Item Item::longNum(int64_t v, int width)
{
    Item i;
    i.type_ = Type::Long;
    i.int_ = v;
    i.width_ = static_cast<uint16_t>(width > 0 ? width : defaultWidth(v));
    return i;
}

Item Item::number(double v, int width, int decimals)
{
    Item i;
    i.type_ = Type::Double;
    i.double_ = v;
    // Negative decimals are stored as 0, and a non-positive width becomes 10.
    i.decimals_ = static_cast<uint16_t>(decimals > 0 ? decimals : 0);
    i.width_ = static_cast<uint16_t>(width > 0 ? width : 10);
    return i;
}

Item Item::date(int32_t julian)
{
    Item i;
    i.type_ = Type::Date;
    // Any non-positive Julian number becomes the empty date.
    i.int_ = julian > 0 ? julian : 0;
    return i;
}

Item Item::dateText(std::string_view s)
{
    // The text must be exactly eight digits, read as four for the year, two for the month and two
    // for the day. Anything else, eight blanks included, gives the empty date, and so does a set
    // of digits that julianFromYmd rejects.
    if (s.size() != 8)
        return date(0);
    int v[3] = {0, 0, 0};
    const size_t len[3] = {4, 2, 2};
    size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        for (size_t j = 0; j < len[k]; ++j, ++pos) {
            char c = s[pos];
            if (c < '0' || c > '9')
                return date(0);
            v[k] = v[k] * 10 + (c - '0');
        }
    }
    return date(julianFromYmd(v[0], v[1], v[2]));
}

Item Item::text(std::string_view s)
{
    Item i;
    i.type_ = Type::String;
    i.text_.assign(s);
    return i;
}

Item Item::memo(std::string_view s)
{
    Item i = text(s);
    i.type_ = Type::Memo;
    return i;
}

Item Item::array(size_t n)
{
    Item i;
    i.type_ = Type::Array;
    i.array_ = std::make_shared<ItemArray>(n);
    return i;
}

Item Item::block(BlockFn fn)
{
    Item i;
    i.type_ = Type::Block;
    i.block_ = std::make_shared<BlockFn>(std::move(fn));
    return i;
}

Item Item::pointer(void* p)
{
    Item i;
    i.type_ = Type::Pointer;
    i.pointer_ = p;
    return i;
}

int64_t Item::asLong() const
{
    switch (type_) {
    case Type::Integer:
    case Type::Long: return int_;
    // Doubles are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and the infinities
    // give 0.
    case Type::Double: return std::isfinite(double_) ? static_cast<int64_t>(double_) : 0;
    default: return 0;
    }
}

double Item::asDouble() const
{
    switch (type_) {
    case Type::Integer:
    case Type::Long: return static_cast<double>(int_);
    case Type::Double: return double_;
    default: return 0;
    }
}

std::string Item::asDateText() const
{
    // Non-dates and the empty date alike come out as eight blanks.
    if (type_ != Type::Date || int_ == 0)
        return std::string(8, ' ');
    int y, m, d;
    ymdFromJulian(static_cast<int32_t>(int_), y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

size_t Item::len() const
{
    if (isString())
        return text_.size();
    if (isArray())
        return array_->size();
    return 0;
}

ItemArray& Item::elements()
{
    // Calling this on a non-array throws logic_error instead of handing back a null reference.
    // append relies on this check.
    if (!isArray())
        throw std::logic_error("rt::Item::elements on a non-array");
    return *array_;
}

const ItemArray& Item::elements() const
{
    if (!isArray())
        throw std::logic_error("rt::Item::elements on a non-array");
    return *array_;
}

void Item::append(Item v) { elements().push_back(std::move(v)); }

Item Item::eval(std::span<Item> args) const { return isBlock() ? (*block_)(args) : Item(); }

char Item::typeLetter() const
{
    switch (type_) {
    case Type::Nil: return 'U';
    case Type::Logical: return 'L';
    case Type::Integer:
    case Type::Long:
    case Type::Double: return 'N';
    case Type::Date: return 'D';
    case Type::String: return 'C';
    case Type::Memo: return 'M';
    case Type::Array: return 'A';
    case Type::Block: return 'B';
    case Type::Pointer: return 'P';
    }
    return 'U';
}

// Julian day numbers of the proleptic Gregorian calendar (day 2440588 is 1970-01-01).
int32_t julianFromYmd(int y, int m, int d)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return 0;
    // The date is checked before it is converted, using the Gregorian leap rule: a year divisible
    // by 100 is a leap year only when it is also divisible by 400.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > days[m - 1] + (m == 2 && leap ? 1 : 0))
        return 0;
    // a is 1 for January and February, so the year is counted from March and a leap day falls at
    // its end. Month 1 gives mm 10, and month 3 gives mm 0.
    int a = (14 - m) / 12;
    int yy = y + 4800 - a;
    int mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

void ymdFromJulian(int32_t j, int& y, int& m, int& d)
{
    // Reverses julianFromYmd through 400-year, 4-year and five-month cycles. It does no range
    // check on j.
    int a = j + 32044;
    int b = (4 * a + 3) / 146097;
    int c = a - 146097 * b / 4;
    int e = (4 * c + 3) / 1461;
    int f = c - 1461 * e / 4;
    int g = (5 * f + 2) / 153;
    d = f - (153 * g + 2) / 5 + 1;
    // g/10 is 1 only when g is 10 or 11, the last two months of the year counted from March. These
    // become January and February of the following year.
    m = g + 3 - 12 * (g / 10);
    y = 100 * b + e - 4800 + g / 10;
}

}  // namespace rt
