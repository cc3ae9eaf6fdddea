// Arithmetic on record numbers and key numbers, which may come from the wire as any
// 32-bit value: held to the i32 range instead of overflowing.
#pragma once

#include <cstdint>
#include <limits>

namespace kel {

inline int32_t RecNoAdd(int32_t n, int64_t d)
{
    const int64_t sum = int64_t(n) + d;
    if (sum > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(sum);
}

// A number given for a record: a number outside the i32 range names no record, as the
// range's ends do not; a double is cut toward zero, NaN names no record either.
inline int32_t RecNoOf(int64_t v) { return RecNoAdd(0, v); }
inline int32_t RecNoOf(double v)
{
    if (!(v > std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

// The record number after n, and the one before it.
inline int32_t RecNoAfter(int32_t n) { return RecNoAdd(n, 1); }
inline int32_t RecNoBefore(int32_t n) { return RecNoAdd(n, -1); }

}  // namespace kel
