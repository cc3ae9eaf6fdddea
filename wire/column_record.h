// ColumnRecord: one column of an open answer, a create request or an order-creation answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kel {

constexpr size_t kColumnRecordSize = 22;
constexpr size_t kColumnNameField = 12;  // name and NUL

namespace ColumnFlags {
constexpr uint16_t Order = 0x0001;       // an order is defined on the column; its texts follow
constexpr uint16_t KeyColumn = 0x0002;   // an extra key column that the client computes
constexpr uint16_t MapBit = 0x0004;      // the column gets map bit 0x0080
constexpr uint16_t Unique = 0x0010;      // the order is unique
constexpr uint16_t Descending = 0x0020;  // the order is descending
constexpr uint16_t KeyRefresh = 0x0040;  // the extra key columns need a refresh
constexpr uint16_t MemoNotTranslated = 0x0200;
constexpr uint16_t MemoTranslated = 0x0400;
constexpr uint16_t MemoRule = 0x1000;  // the record says how its memo text travels
}  // namespace ColumnFlags

struct ColumnRecord {
    uint16_t flags = 0;
    uint16_t type = 0;  // a ColumnType code, or 65 for a memo column
    uint16_t length = 0;
    uint16_t decimals = 0;
    uint16_t id = 0;
    std::string name;  // at most 11 characters
};

// Writes the 22 bytes; the name is cut to 11 characters and the bytes after its NUL are 0.
void EncodeColumnRecord(const ColumnRecord& r, std::span<uint8_t, kColumnRecordSize> out);
// Reads the 22 bytes; the name ends at its NUL or after 12 characters.
ColumnRecord DecodeColumnRecord(std::span<const uint8_t, kColumnRecordSize> in);

}  // namespace kel
