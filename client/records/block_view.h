// The head of a RecordBlock and its checks against the bytes that hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kel {

constexpr size_t kBlockHeadSize = 10;
constexpr size_t kBlockRecNoOffset = 0;
constexpr size_t kBlockColumnsOffset = 4;
constexpr size_t kBlockLengthOffset = 6;
constexpr size_t kBlockFlagsOffset = 8;

// Block flags.
constexpr uint16_t kBlockDeleted = 0x0001;
constexpr uint16_t kBlockNew = 0x0002;
constexpr uint16_t kBlockMemos = 0x0004;

// Bytes of the column map of a block of `columns` columns.
constexpr size_t MapBytes(size_t columns) { return 2 * ((columns + 7) / 8); }

// The length of the block at `at`, or 0 when its head, its map or its length do
// not fit the bytes (or the length is odd).
size_t BlockLengthAt(std::span<const uint8_t> bytes, size_t at);

}  // namespace kel
