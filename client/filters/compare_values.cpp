/*
 * Compares two runtime values as the seek compares keys. Column types must match, except that any
 * two types with the kColInt bit compare as numbers. Texts compare as signed bytes over the
 * shorter length, logicals false before true, and dates by their 8-byte text.
 */
#include "client/filters/compare_values.h"

#include "client/drivers/client_area.h"
#include "client/orders/key_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace kel {

namespace {

template <class T>
int Sign(T x, T y)
{
    return x < y ? -1 : (y < x ? 1 : 0);
}

double Rounded(double v, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

int CompareDoubles(double a, double b, int decimals)
{
    // With 2 decimals, 1.234 and 1.2349 both round to 1.23 and compare equal.
    return decimals >= 0 ? Sign(Rounded(a, decimals), Rounded(b, decimals)) : Sign(a, b);
}

// Byte by byte as signed 8-bit values over n bytes: the first difference, else 0.
int CompareBytes(const std::string& a, const std::string& b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // Read as signed, a byte of 0x80 or above sorts before any ASCII byte.
        const auto x = int8_t(a[i]), y = int8_t(b[i]);
        if (x != y)
            return x - y;
    }
    return 0;
}

int CompareNumbers(const rt::Item& a, const rt::Item& b, int decimals)
{
    // A Long on either side, or a double a, compares both as doubles; otherwise a is taken as a
    // 32-bit integer.
    const bool longForm = a.type() == rt::Type::Long || b.type() == rt::Type::Long;
    if (a.type() == rt::Type::Double || longForm)
        return CompareDoubles(a.asDouble(), b.asDouble(), decimals);
    // A double b of any size is compared as it is, rounded and cut toward zero.
    const auto x = double(int32_t(a.asLong()));
    // Integer a 3 against double b 2.6: b rounds to 3 and the two compare equal.
    const double y = b.type() == rt::Type::Double ? std::trunc(Rounded(b.asDouble(), 0)) : double(int32_t(b.asLong()));
    return Sign(x, y);
}

}  // namespace

int CompareValues(const rt::Item& a, const rt::Item& b, int decimals)
{
    const uint16_t ta = keyvalue::ItemColumnType(a);
    const uint16_t tb = keyvalue::ItemColumnType(b);
    const bool numeric = (ta & kColInt) && (tb & kColInt);
    if (ta != tb && !numeric)
        return -1;
    if (numeric)
        return CompareNumbers(a, b, decimals);
    switch (ta) {
    case kColChar: {
        const std::string& x = a.asText();
        const std::string& y = b.asText();
        if (const int d = CompareBytes(x, y, std::min(x.size(), y.size())))
            return d;
        // Only a longer b makes a smaller: "ABC" against "AB" gives 0.
        return y.size() > x.size() ? -1 : 0;
    }
    case kColLogical: return Sign(int(a.asLogical()), int(b.asLogical()));
    case kColDate: return CompareBytes(a.asDateText(), b.asDateText(), 8);
    default: return -1;
    }
}

}  // namespace kel
