/*
 * Turns runtime values into the column types and WireValue bytes that order keys and scopes use.
 * ItemColumnType maps an Item's type to a column code. EncodeWireValue branches on that code:
 * numbers go through Numeric, text is cut to the descriptor's width and translated in place to the
 * server's code page, logicals become a 16-bit 0 or 1, and dates become their date bytes.
 * CopyKeyValue rebuilds a value as a new Item of a key type.
 */
#include "client/orders/key_values.h"

#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "wire/byte_order.h"
#include "wire/record_block.h"
#include "wire/wire_value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kel::keyvalue {

namespace {

double RoundDecimals(double v, uint16_t decimals)
{
    // With 1 decimal, 1.25 scales to 12.5, rounds to 13 and comes back as 1.3.
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

std::span<const uint8_t> Bytes(const void* p, size_t n) { return {static_cast<const uint8_t*>(p), n}; }

// A double column takes any number (a double rounded to the descriptor's decimals unless
// they are kNoRounding); an int32 column a double rounded to 0 decimals and cut toward zero.
// 0 for a number an i32 cannot hold.
size_t Numeric(std::span<uint8_t> out, const rt::Item& v, const KeyDescriptor& d)
{
    const bool isDouble = v.type() == rt::Type::Double;
    if (d.type == kColDouble) {
        // An integer value is widened to a double and never rounded.
        double x = isDouble ? v.asDouble() : double(v.asLong());
        if (isDouble && d.decimals != kNoRounding)
            x = RoundDecimals(x, d.decimals);
        uint8_t raw[8];
        std::memcpy(raw, &x, sizeof x);
        return WriteWireValue(out, ColumnType::Double, raw);
    }
    // The encoding follows the descriptor's type, not the value's: 2.5 rounds to 3 under an int32
    // descriptor.
    const double n = isDouble ? std::trunc(RoundDecimals(v.asDouble(), 0)) : double(v.asLong());
    // The negated test also rejects NaN, since every comparison with NaN is false.
    if (!(n >= INT32_MIN && n <= INT32_MAX))
        return 0;
    uint8_t raw[4];
    // The int32 is written through its unsigned bits, so -1 goes out as 0xFFFFFFFF.
    PutU32(raw, uint32_t(int32_t(n)));
    return WriteWireValue(out, ColumnType(d.type), raw);
}

}  // namespace

uint16_t ItemColumnType(const rt::Item& v)
{
    switch (v.type()) {
    case rt::Type::Integer:
    case rt::Type::Long: return kColInt;
    case rt::Type::Double: return kColAnyNumber;
    case rt::Type::Date: return kColDate;
    case rt::Type::Logical: return kColLogical;
    case rt::Type::String: return kColChar;
    case rt::Type::Memo: return kColMemo;
    default: return 0;
    }
}

rt::Item CopyKeyValue(const rt::Item& v)
{
    switch (v.type()) {
    case rt::Type::Integer: return rt::Item::longNum(v.asLong(), v.width());
    case rt::Type::Long:
    // A long integer is rebuilt as a double number, keeping width and decimals.
    case rt::Type::Double: return rt::Item::number(v.asDouble(), v.width(), v.decimals());
    case rt::Type::String: return rt::Item::text(v.asText());
    case rt::Type::Logical: return rt::Item::logical(v.asLogical());
    case rt::Type::Date: return rt::Item::dateText(v.asDateText());
    default: return rt::Item();
    }
}

size_t EncodeWireValue(ClientArea* c, std::span<uint8_t> out, const rt::Item& v, const KeyDescriptor& d)
{
    const uint16_t t = ItemColumnType(v);
    if (t & kColInt)
        return Numeric(out, v, d);
    if (t == kColChar) {
        const std::string& text = v.asText();
        // Text longer than the key width is cut: a 12-character string under width 10 sends its
        // first 10 bytes.
        const size_t n = std::min<size_t>(text.size(), d.width);
        const size_t length = WriteWireValue(out, ColumnType::Character, Bytes(text.data(), n));
        // Translation runs only after a successful write, on the n value bytes past the WireValue
        // head.
        if (length)
            XlateToServer(c, out.data() + kWireValueHeadSize, n);
        return length;
    }
    if (t == kColLogical) {
        uint8_t raw[2];
        PutU16(raw, v.asLogical() ? 1 : 0);
        return WriteWireValue(out, ColumnType::Logical, raw);
    }
    if (t == kColDate) {
        return WriteWireValue(out, ColumnType::Date, DateValueBytes(v.asDateText()));
    }
    // Memo and every other type has no key encoding here.
    return 0;
}

}  // namespace kel::keyvalue
