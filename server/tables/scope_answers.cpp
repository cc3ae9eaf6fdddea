// Answers to the scope requests, which act on the area's controlling order, and to the key
// value of the current record in an order.
#include "server/answer.h"
#include "server/store/order_keys.h"
#include "server/store/order_scopes.h"
#include "server/store/table_orders.h"
#include "server/tables/table_answers.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/record_block.h"
#include "wire/wire_value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace kelsrv {

namespace {

using namespace kel;

enum ScopeAction : uint16_t {
    kSetTop = 0,
    kSetBottom = 1,
    kClearTop = 2,
    kClearBottom = 3,
    kClearBoth = 4,
    kClearAll = 5,
};

constexpr uint16_t kNoKeyValue = ResponseFlags::Yes;

Bytes SetScope(OpenArea& area, const Order& o, const Request& rq, bool top)
{
    if (!o.keys)
        return ErrorAnswer(REQ_SCOPE_ITEMS, "The server keeps no keys of order " + o.name);
    const auto value = ReadWireValue(std::span<const uint8_t>(rq.frame).subspan(kHeaderSize));
    if (!value)
        return ErrorAnswer(REQ_SCOPE_ITEMS, "Scope value past the request");
    auto key = ScopeValueOf(*o.keys, value->type, value->value);
    if (!key)
        return ErrorAnswer(REQ_SCOPE_ITEMS, "Scope value does not fit order " + o.name);
    OrderScope& scope = area.scopes[o.id];
    (top ? scope.top : scope.bottom) = std::move(*key);
    return HeaderAnswer(REQ_SCOPE_ITEMS, ResponseFlags::Done);
}

void ClearScope(OpenArea& area, const Order& o, uint16_t action)
{
    const auto it = area.scopes.find(o.id);
    if (it == area.scopes.end())
        return;
    if (action != kClearBottom)
        it->second.top.reset();
    if (action != kClearTop)
        it->second.bottom.reset();
    if (it->second.Empty())
        area.scopes.erase(it);
}

// The key value answer: its type at offset 10, a text's length at 12, the value from 16.
Bytes KeyValueAnswer(uint16_t type, std::span<const uint8_t> value, uint16_t textLength)
{
    Bytes a = HeaderAnswer(REQ_ORDER_KEY_VALUE, ResponseFlags::Done, value.size());
    PutU16(a.data() + 10, type);
    PutU16(a.data() + 12, textLength);
    std::copy(value.begin(), value.end(), a.begin() + kHeaderSize);
    return a;
}

Bytes NoKeyValue(ColumnType type)
{
    Bytes a = HeaderAnswer(REQ_ORDER_KEY_VALUE, ResponseFlags::Done | kNoKeyValue);
    PutU16(a.data() + 10, uint16_t(type));
    return a;
}

// A numeric key travels as the column the order is on holds it: an i32 or a double.
Bytes NumericKeyValue(ColumnType column, double n)
{
    if (column == ColumnType::Int32 && n >= INT32_MIN && n <= INT32_MAX) {
        std::array<uint8_t, 4> b{};
        PutU32(b.data(), uint32_t(int32_t(std::trunc(n))));
        return KeyValueAnswer(uint16_t(ColumnType::Int32), b, 0);
    }
    std::array<uint8_t, 8> b{};
    std::memcpy(b.data(), &n, 8);
    return KeyValueAnswer(uint16_t(ColumnType::Double), b, 0);
}

Bytes KeyValueOf(const KeyValue& k, ColumnType column)
{
    switch (k.type) {
    case KeyType::Character: {
        const size_t n = std::min(k.text.size(), kMaxFrameLength - kHeaderSize);
        return KeyValueAnswer(uint16_t(ColumnType::Character),
                              std::span(reinterpret_cast<const uint8_t*>(k.text.data()), n), uint16_t(n));
    }
    case KeyType::Numeric: return NumericKeyValue(column, k.number);
    case KeyType::Date: {
        return KeyValueAnswer(uint16_t(ColumnType::Date), DateValueBytes(k.text), 0);
    }
    case KeyType::Logical: {
        std::array<uint8_t, 2> b{};
        PutU16(b.data(), k.logical ? 1 : 0);
        return KeyValueAnswer(uint16_t(ColumnType::Logical), b, 0);
    }
    }
    return NoKeyValue(column);
}

// The type of the column the order's key is on: a data column or a key column.
ColumnType KeyColumnType(const Table& t, const Order& o)
{
    if (o.column < t.columns.size())
        return t.columns[o.column].type;
    const size_t k = o.keyColumnId != 0 ? KeyColumnPlace(t, o.keyColumnId) : kNoColumn;
    return k < t.keyColumns.size() ? t.keyColumns[k].column.type : ColumnType::Character;
}

}  // namespace

// Sets or clears a scope of the controlling order, or clears the scopes of every order.
Bytes AnswerScopeItems(TableSession& s, const Request& rq)
{
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(REQ_SCOPE_ITEMS, "Work area not open");
    std::lock_guard lock(area->table->mutex);
    const uint16_t action = rq.header.param1;
    if (action == kClearAll) {
        area->scopes.clear();
        return HeaderAnswer(REQ_SCOPE_ITEMS, ResponseFlags::Done);
    }
    if (action > kClearAll)
        return ErrorAnswer(REQ_SCOPE_ITEMS, "Unknown scope action " + std::to_string(action));
    const auto& orders = area->table->data.orders;
    if (area->focusOrder < 0 || size_t(area->focusOrder) >= orders.size())
        return ErrorAnswer(REQ_SCOPE_ITEMS, "No controlling order to scope");
    const Order& o = orders[size_t(area->focusOrder)];
    if (action == kSetTop || action == kSetBottom)
        return SetScope(*area, o, rq, action == kSetTop);
    ClearScope(*area, o, action);
    return HeaderAnswer(REQ_SCOPE_ITEMS, ResponseFlags::Done);
}

// The key in the order at the request's place of the record the cache cursor names in the
// last batch (else the area's position); no value at the end of data or for an order whose
// keys the server does not keep.
Bytes AnswerOrderKeyValue(TableSession& s, const Request& rq)
{
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(REQ_ORDER_KEY_VALUE, "Work area not open");
    if (rq.frame.size() < kHeaderSize + 2)
        return ErrorAnswer(REQ_ORDER_KEY_VALUE, "Key value request too short");
    std::lock_guard lock(area->table->mutex);
    const Table& t = area->table->data;
    const int order = area->OrderAt(rq.header.param1, t);
    if (order < 0)
        return ErrorAnswer(REQ_ORDER_KEY_VALUE, "No order " + std::to_string(rq.header.param1));
    const Order& o = t.orders[size_t(order)];
    const ColumnType column = KeyColumnType(t, o);
    const uint16_t cursor = GetU16(rq.frame.data() + kHeaderSize);
    const int32_t r = cursor < area->batch.size() ? area->batch[cursor] : area->position;
    const KeyValue* key = o.keys && size_t(r) <= t.records.size() ? o.keys->KeyOf(r) : nullptr;
    return key ? KeyValueOf(*key, column) : NoKeyValue(column);
}

}  // namespace kelsrv
