// A table as the stand-in server keeps it: columns, records with a deleted mark and
// memo texts, and the orders defined on it.
#pragma once
#include "wire/column_type.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
};

class OrderKeys;

// An order: a name and a key text over one column, and its sorted keys when the server can
// evaluate the key text.
struct Order {
    uint32_t id = 0;
    std::string name;
    std::string keyText;
    size_t column = 0;  // the column the key text names
    std::shared_ptr<OrderKeys> keys;
    std::string bag = {};  // the bag the order is a tag of; empty: a bag of its own
};

struct Table {
    std::string owner;
    std::string name;
    std::vector<Column> columns;
    std::vector<Record> records;  // record number i + 1
    std::vector<Order> orders;
    bool memoTranslated = true;  // memo texts are translated unless a column says otherwise
};

// A value of the column's type with nothing in it (blank text, zero, false, empty date).
Value EmptyValue(const Column& c);

}  // namespace kelsrv
