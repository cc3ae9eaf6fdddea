// The frames of table open, create and close, and the open answer read against
// its own frame.
#pragma once

#include "client/tables/table_names.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kel {

struct ClientArea;
struct StorageParams;

constexpr uint16_t kOpenShared = 0x0400;
constexpr uint16_t kOpenReadOnly = 0x0200;
constexpr size_t kColumnRecordSize = 22;
constexpr size_t kStorageParamsSize = 50;

// ColumnRecord flags of the open answer.
namespace ColumnRecordFlags {
constexpr uint16_t Order = 0x0001;
constexpr uint16_t KeyColumn = 0x0002;
constexpr uint16_t MapBit = 0x0004;
constexpr uint16_t Unique = 0x0010;
constexpr uint16_t Descending = 0x0020;
constexpr uint16_t KeyRefresh = 0x0040;
constexpr uint16_t MemoUntranslated = 0x0200;
constexpr uint16_t MemoTranslated = 0x0400;
constexpr uint16_t MemoMode = 0x1000;
}  // namespace ColumnRecordFlags

// Open answer flags.
constexpr uint16_t kAnswerMemoTranslated = 0x0100;
constexpr uint16_t kAnswerNoKeyColumns = 0x0020;

struct ColumnRecord {
    uint16_t flags = 0;
    uint16_t type = 0;
    uint16_t length = 0;
    uint16_t decimals = 0;
    uint16_t id = 0;
    std::string name;  // at most 11 characters
};

struct OrderTexts {
    std::string tag, bag, keyExpr;
};

struct OpenAnswer {
    uint16_t flags = 0;
    uint16_t dataColumns = 0;
    uint16_t granted = 0;
    std::vector<ColumnRecord> columns;
    std::vector<uint32_t> orderIds;
    std::vector<OrderTexts> orders;  // one per column record with an order, in record order
};

// Writes REQ_OPEN_TABLE's arguments and names into `frame`; the frame length.
uint16_t WriteOpenRequest(uint8_t* frame, uint16_t flags, uint16_t cacheSize, const OwnerTable& names,
                          const std::string& qualifiers);
// The bytes REQ_CREATE_TABLE takes for the area's fields and names.
size_t CreateRequestLength(const ClientArea* a, const OwnerTable& names, const std::string& qualifiers);
// Writes REQ_CREATE_TABLE; the frame length.
uint16_t WriteCreateRequest(uint8_t* frame, const ClientArea* a, uint16_t cacheSize, const OwnerTable& names,
                            const std::string& qualifiers, const StorageParams& storage);
void WriteStorageParams(uint8_t* out, const StorageParams& p);

// Reads the open answer; false when its counts, records, ids or texts do not fit
// the frame, or it announces more orders than ids.
bool ParseOpenAnswer(std::span<const uint8_t> frame, OpenAnswer& out);

}  // namespace kel
