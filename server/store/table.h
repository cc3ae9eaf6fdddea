// A table as the stand-in server keeps it: columns, records with a deleted mark and
// memo texts, and the orders defined on it.
#pragma once
#include "wire/column_type.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelsrv {

constexpr size_t kMaxColumnName = 11;  // the name field holds 12 bytes with its NUL
constexpr size_t kMaxTableName = 30;   // table and owner names
constexpr uint16_t kMemoColumnLength = 10;

struct Column {
    std::string name;
    kel::ColumnType type = kel::ColumnType::Character;
    uint16_t length = 0;
    uint16_t decimals = 0;
    // Memo columns: whether the memo text is translated between code pages; none: as the
    // table says.
    std::optional<bool> memoTranslated;
};

// One column's value; the field that the column's type uses.
struct Value {
    std::string text;  // character; date as eight digits (blank: empty date); memo text
    int32_t integer = 0;
    double number = 0.0;
    bool logical = false;
};

struct Record {
    std::vector<Value> values;  // one per column
    bool deleted = false;
    std::vector<Value> keyValues;  // by key-column slot, as the client last sent them
};

// A column that the client computes from an order's key and sends with every record
// change, after the data columns; its values stand in Record::keyValues at its slot. A
// dropped column's slot goes to the next key column made, whose creation empties it.
struct KeyColumn {
    uint16_t id = 0;  // the server's column id, beyond the data columns' ids
    Column column;
    size_t slot = 0;
    // While the order's creator fills the column: the records (by number - 1) to which a
    // record change gave a value meanwhile. The fill read them before that change, so its
    // own writes of them go.
    bool filling = false;
    std::vector<bool> changedInFill{};
};

class OrderKeys;

constexpr size_t kNoColumn = SIZE_MAX;

// An order: a name and a key text over one column, or over a key column the client fills,
// and its sorted keys when the server can evaluate the key text or the client has filled
// the key column. A dropped order keeps its place (areas hold orders by place) and loses
// its keys.
struct Order {
    Order() = default;
    Order(uint32_t id, std::string name, std::string keyText, size_t column, std::shared_ptr<OrderKeys> keys)
        : id(id), name(std::move(name)), keyText(std::move(keyText)), column(column), keys(std::move(keys))
    {}

    uint32_t id = 0;
    std::string name;  // a tag, or a single-order bag's name
    std::string keyText;
    size_t column = 0;  // the data column the key text names; kNoColumn with a key column
    std::shared_ptr<OrderKeys> keys;
    std::string bag;           // empty for a single-order bag
    uint16_t keyColumnId = 0;  // the key column the client fills; 0: none
    bool unique = false;
    bool descending = false;
    bool dropped = false;
};

struct Table {
    std::string owner;
    std::string name;
    std::vector<Column> columns;
    std::vector<Record> records;  // record number i + 1
    std::vector<Order> orders;
    std::vector<KeyColumn> keyColumns;  // in use
    // The dropped key columns that an open area still knows: it may send their values,
    // which go nowhere, and their ids are not given again until no such area is open.
    std::vector<KeyColumn> droppedKeyColumns;
    // How many open areas know each key column, by its id (live or dropped).
    std::map<uint16_t, uint32_t> keyColumnAreas;
    std::vector<size_t> freeKeySlots;  // slots of Record::keyValues no key column holds
    size_t keySlots = 0;               // slots of Record::keyValues in use or free
    uint16_t lastKeyColumnId = 0;      // the id given last; the next one follows it
    bool memoTranslated = true;        // memo texts are translated unless a column says otherwise
};

// A value of the column's type with nothing in it (blank text, zero, false, empty date).
Value EmptyValue(const Column& c);

// A record of the table with every value empty, key columns included.
Record BlankRecord(const Table& t);

}  // namespace kelsrv
