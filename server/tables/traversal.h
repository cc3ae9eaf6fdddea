// The order in which an area walks its table's records: the moves a positioning request
// makes, key positions and seek. Natural order (record numbers, passing over deleted
// records under SET DELETED) or the key order of an order whose keys the server keeps,
// chosen by TraversalOf.
#pragma once
#include "server/store/order_keys.h"
#include "server/store/table.h"
#include "server/tables/table_session.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kelsrv {

// A seek key as the request carries it, and the request's two flags.
struct SeekKey {
    uint16_t type = 0;  // a ColumnType code
    std::span<const uint8_t> value;
    bool soft = false;
    bool last = false;  // find the last match
};

struct SeekResult {
    int32_t record = 0;  // where the seek lands; the end-of-data position when nowhere
    bool found = false;
};

class Traversal {
public:
    virtual ~Traversal() = default;
    virtual int32_t EndOfData() const = 0;  // the record number of the end-of-data position
    // The record after r (0: the first), or the end of data.
    virtual int32_t Next(int32_t r) const = 0;
    // The record before r (the end of data: the last), or 0.
    virtual int32_t Prev(int32_t r) const = 0;
    // The 1-based key position of record r; 0 when r is not in the traversal.
    virtual int32_t KeyNo(int32_t r) const = 0;
    virtual int32_t KeyCount() const = 0;
    // The record at key position k, or the end of data.
    virtual int32_t KeyGoTo(int32_t k) const = 0;
    // False when the key cannot be compared with the order's keys (no order, another type).
    virtual bool Fits(const SeekKey& key) const = 0;
    // False, as Fits, when the key cannot be compared.
    virtual bool Seek(const SeekKey& key, SeekResult& out) const = 0;
};

// The traversal of an area over its table (the caller holds the table's mutex): the key
// order of the focus order when the server keeps its keys, kept to the area's scopes of it,
// else natural order.
std::unique_ptr<Traversal> TraversalOf(const OpenArea& area, const Table& table, bool passDeleted);
// The same by the order at index `order` of the table's orders (-1: none).
std::unique_ptr<Traversal> TraversalOf(const OpenArea& area, const Table& table, bool passDeleted, int order);
// Why an area cannot move, seek or ask a key position in the order at index `order` of the
// table's orders: another area dropped it. Empty when the order lives or `order` is -1.
std::string DroppedOrderError(const Table& table, int order);
// `places`: where the search for a record's place may start; none: each traversal its own.
std::unique_ptr<Traversal> KeyOrderOf(const OrderKeys& keys, const Table& table, bool passDeleted,
                                      const RecordFilter* filter, const OrderScope* scope = nullptr,
                                      KeyPlaces* places = nullptr);

}  // namespace kelsrv
