// Runtime values as order keys: their column type, the copy a scope keeps and the
// WireValue a request carries.
#pragma once

#include "platform/runtime/item.h"

#include <cstdint>
#include <span>

namespace kel {

struct ClientArea;

namespace keyvalue {

inline constexpr uint16_t kNoRounding = 10000;

struct KeyDescriptor {
    uint16_t type;
    uint16_t width;
    uint16_t decimals;  // kNoRounding: a double is sent as it is
};

// 1 character, 2 numeric, 0x802 numeric double, 4 logical, 8 date, 0x40 memo, 0 none.
uint16_t ItemColumnType(const rt::Item& v);
// The value as a key keeps it: a small integer as a long integer, a long integer or a
// double as a double; NIL for a value of no key type.
rt::Item CopyKeyValue(const rt::Item& v);
// Writes the WireValue of v by the descriptor (seek keys and scope values): its length
// (4 + value, rounded up to even), or 0 when the value has no key type, a number does not
// fit an int32 descriptor or the value does not fit `out`.
size_t EncodeWireValue(ClientArea* c, std::span<uint8_t> out, const rt::Item& v, const KeyDescriptor& d);

}  // namespace keyvalue
}  // namespace kel
