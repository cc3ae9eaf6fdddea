// Column types as records and values carry them on the wire.
#pragma once
#include <cstdint>

namespace kel {

enum class ColumnType : uint16_t {
    Character = 1,
    Int32 = 2,  // numeric, 32-bit integer
    Logical = 4,
    Date = 8,
    Memo = 64,
    Double = 2048,  // numeric, IEEE 754 double
};

// A memo column as the create request sends it and as an open answer may give it.
constexpr uint16_t kMemoColumnRecordType = 65;
// Numeric of either form: a double value's item type, and a server column type.
constexpr uint16_t kNumericEitherType = 0x802;

}  // namespace kel
