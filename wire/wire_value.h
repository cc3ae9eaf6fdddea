// WireValue: one typed value (a seek key, a scope value): type, length, the value bytes and
// a pad byte when the length is odd.
#pragma once
#include "wire/column_type.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kel {

constexpr size_t kWireValueHeadSize = 4;

struct WireValue {
    uint16_t type = 0;  // a ColumnType code
    std::span<const uint8_t> value;
};

// Writes type, length and value (zeroing the pad byte); returns 4 + length rounded up to
// even, or 0 when it does not fit `out` or the length exceeds a u16.
size_t WriteWireValue(std::span<uint8_t> out, ColumnType type, std::span<const uint8_t> value);

// Reads the value at the start of `in`; empty when its length reaches past `in`.
std::optional<WireValue> ReadWireValue(std::span<const uint8_t> in);

}  // namespace kel
