/*
 * Encodes and decodes one typed value: a u16 type, a u16 length, the bytes, and a zero pad byte
 * when the length is odd.
 */
#include "wire/wire_value.h"

#include "wire/byte_order.h"

#include <cstring>

namespace kel {

size_t WriteWireValue(std::span<uint8_t> out, ColumnType type, std::span<const uint8_t> value)
{
    const size_t length = value.size();
    // A length of 5 gives 4 + 5 + 1 = 10 bytes, with the pad at out[9]. When the check fails
    // nothing is written.
    const size_t total = kWireValueHeadSize + length + (length & 1);
    if (length > 0xFFFF || total > out.size())
        return 0;
    PutU16(out.data(), uint16_t(type));
    PutU16(out.data() + 2, uint16_t(length));
    if (length)
        std::memcpy(out.data() + kWireValueHeadSize, value.data(), length);
    if (length & 1)
        out[kWireValueHeadSize + length] = 0;
    return total;
}

std::optional<WireValue> ReadWireValue(std::span<const uint8_t> in)
{
    if (in.size() < kWireValueHeadSize)
        return std::nullopt;
    const size_t length = GetU16(in.data() + 2);
    // in.size() is at least 4 here, so the subtraction cannot wrap. A trailing pad byte need not
    // be present, and the type is not checked. The result's span points into in.
    if (length > in.size() - kWireValueHeadSize)
        return std::nullopt;
    return WireValue{GetU16(in.data()), in.subspan(kWireValueHeadSize, length)};
}

}  // namespace kel
