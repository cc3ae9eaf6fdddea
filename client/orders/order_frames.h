// The answers of the order requests, read against their own frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kel {

inline constexpr uint16_t kCreatedKeyColumn = 0x0080;  // ResponseFlags: an order record follows
inline constexpr uint16_t kRecordClientKey = 0x0002;   // the order record's flag: the client computes the key
inline constexpr size_t kDropMapOffset = 16;

struct CreateOrderAnswer {
    uint32_t serverId = 0;
    uint16_t column = 0;  // with a record: the key column's server id; else the key's column index
    bool withRecord = false;
    uint16_t recordFlags = 0;
    uint16_t recordType = 0;
    uint16_t keyLength = 0;
    std::string columnName;  // at most 11 characters
    std::vector<uint16_t> map;
};

// The column map at `offset`: up to `columns` words, as many as the frame holds.
std::vector<uint16_t> ReadColumnMap(std::span<const uint8_t> frame, size_t offset, size_t columns);

// False when the frame is too short for its fixed part or its order record.
bool ParseCreateOrderAnswer(std::span<const uint8_t> frame, size_t mapColumns, CreateOrderAnswer& out);

}  // namespace kel
