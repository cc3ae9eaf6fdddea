// Creating and dropping the orders of a table. The server keeps the keys of an order whose
// key is a bare data column (of the type the client found, no other order on it): the
// answer names that column, and the client reads the key from it. For any other key it
// adds a key column, which the client fills with the key of every record, and the order
// gets its sorted keys once the client reports the column filled.
#pragma once
#include "server/store/table.h"
#include "wire/column_type.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelsrv {

constexpr size_t kMaxBagName = 12;
constexpr size_t kMaxTagName = 14;
constexpr uint16_t kMaxKeyLength = 240;  // a character key column's width

struct OrderSpec {
    std::string name;  // the tag, or a single-order bag's name
    std::string bag;   // empty for a single-order bag
    std::string keyText;
    kel::ColumnType keyType = kel::ColumnType::Character;  // as the client evaluated the key
    uint16_t keyLength = 0;                                // a character key's length
    bool unique = false;
    bool descending = false;
};

struct CreatedOrder {
    size_t place = 0;              // in the table's orders
    size_t keyColumn = kNoColumn;  // its key column's place in the table's key columns, if any
};

// False, with a reason, when the names or the key cannot make an order; nothing changes
// then.
bool CreateOrder(Table& t, const OrderSpec& spec, CreatedOrder& out, std::string& error);

// Drops the order at `place` with its key column.
void DropOrder(Table& t, size_t place);

// An open area knows the key column of the order with this id (none without one): the
// area opened while the order lived, created it or learned of it. While any area knows a
// dropped key column, its id is not given again and its values are read and ignored.
void AreaKnowsKeyColumnOf(Table& t, uint32_t orderId);
// The area closed, or dropped that order from its list.
void AreaForgetsKeyColumnOf(Table& t, uint32_t orderId);

// The orders over key columns that have no keys yet get them from the values the client
// sent.
void FinishKeyColumns(Table& t);

// The sorted keys of every order again, after records went away or moved.
void RebuildOrderKeys(Table& t);

// The place of the live key column with this id, or kNoColumn.
size_t KeyColumnPlace(const Table& t, uint16_t id);

// The place of the live order with these names (compared without regard to case), or
// kNoColumn.
size_t FindOrder(const Table& t, const std::string& name, const std::string& bag);

}  // namespace kelsrv
