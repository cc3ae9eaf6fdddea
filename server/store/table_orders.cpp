/*
 * Creates and drops orders and keeps their sorted keys in step with the key columns the client
 * fills. CreateOrder uses a bare data column that no live order claims when the compiled key
 * allows it. Otherwise it gives the order a key column with a fresh id and a slot in every
 * record's keyValues, and marks it filling; the order has no keys until FinishKeyColumns builds
 * them. DropOrder frees that slot. The per-id area counts decide how long a dropped key column
 * stays in droppedKeyColumns and keeps its id from being given again.
 */
#include "server/store/table_orders.h"

#include "server/store/key_expr.h"
#include "server/store/order_keys.h"

#include <algorithm>
#include <cctype>

namespace kelsrv {

namespace {

using kel::ColumnType;

// CreateOrder refuses a new key column once this many are live, before it searches for an id.
constexpr size_t kMaxKeyColumns = 1024;  // in use on one table at once

bool SameName(const std::string& a, const std::string& b)
{
    // Compares byte by byte after toupper, so "Name" matches "NAME"; strings of different lengths
    // never match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

KeyType KeyTypeOf(ColumnType t)
{
    // Int32 and Double both map to Numeric, so a client that reports Double still matches a
    // compiled numeric key.
    switch (t) {
    case ColumnType::Int32:
    case ColumnType::Double: return KeyType::Numeric;
    case ColumnType::Date: return KeyType::Date;
    case ColumnType::Logical: return KeyType::Logical;
    default: return KeyType::Character;
    }
}

uint32_t NextOrderId(const Table& t)
{
    // Dropped orders count too, so their ids are never given again: for ids 1, 2 (dropped) and 3
    // the next id is 4.
    uint32_t id = 0;
    for (const Order& o : t.orders)
        id = std::max(id, o.id);
    return id + 1;
}

// The data column whose values are the key, when the server evaluates the key itself: the
// key is that bare column (UPPER(NAME) is not NAME: the client reads the key from the
// column it is told), of the type the client found, with no other order on it.
size_t ServerColumn(const Table& t, const OrderSpec& spec, CompiledKey& key)
{
    std::string error;
    // A key that does not compile, or whose type differs from the client's, falls back to a key
    // column.
    if (!CompileKey(spec.keyText, t.columns, key, error) || key.type != KeyTypeOf(spec.keyType))
        return kNoColumn;
    const size_t c = SoleColumn(key);
    if (c == kNoColumn)
        return kNoColumn;
    // A dropped order no longer claims its column.
    for (const Order& o : t.orders) {
        if (!o.dropped && o.column == c)
            return kNoColumn;
    }
    return c;
}

bool KeyColumnOf(const OrderSpec& spec, Column& out, std::string& error)
{
    out.type = spec.keyType;
    switch (spec.keyType) {
    case ColumnType::Character:
        // For example, a length of 0 or 241 is refused.
        if (spec.keyLength == 0 || spec.keyLength > kMaxKeyLength) {
            error =
                "Key length " + std::to_string(spec.keyLength) + " not between 1 and " + std::to_string(kMaxKeyLength);
            return false;
        }
        out.length = spec.keyLength;
        return true;
    case ColumnType::Int32: out.length = 4; return true;
    case ColumnType::Double:
    case ColumnType::Date: out.length = 8; return true;
    case ColumnType::Logical: out.length = 1; return true;
    default: error = "Key type " + std::to_string(uint16_t(spec.keyType)) + " cannot be a key"; return false;
    }
}

CompiledKey KeyOfColumn(const Table& t, size_t k) { return KeyColumnKey(t.keyColumns[k].slot, t.keyColumns[k].column); }

bool IdTaken(const Table& t, uint16_t id)
{
    const auto has = [id](const KeyColumn& k) { return k.id == id; };
    // Ids up to the number of data columns belong to those columns. With 5 columns and no key
    // column yet, ids 1 to 5 are taken and the first key column gets 6.
    return id <= t.columns.size() || std::any_of(t.keyColumns.begin(), t.keyColumns.end(), has) ||
           t.keyColumnAreas.contains(id);
}

// The id after the one given last that no data column, key column or key column an open
// area knows has, wrapping around after 65535; 0 when there is none.
uint16_t NextKeyColumnId(const Table& t)
{
    uint16_t id = t.lastKeyColumnId;
    // 65535 tries visit every nonzero id once before giving up.
    for (uint32_t tries = 0; tries < UINT16_MAX; ++tries) {
        // After 65535 the search goes to 1, skipping 0, which means none.
        id = id == UINT16_MAX ? 1 : uint16_t(id + 1);
        if (!IdTaken(t, id))
            return id;
    }
    return 0;
}

// Key column k goes; its slot of the records' key values waits for the next key column.
// An open area that knows it may still send its values, so it is remembered.
void RemoveKeyColumn(Table& t, size_t k)
{
    KeyColumn& gone = t.keyColumns[k];
    t.freeKeySlots.push_back(gone.slot);
    // A remembered dropped column carries no fill state.
    gone.filling = false;
    gone.changedInFill = {};
    if (t.keyColumnAreas.contains(gone.id))
        t.droppedKeyColumns.push_back(std::move(gone));
    // Key columns after k shift down one place.
    t.keyColumns.erase(t.keyColumns.begin() + std::ptrdiff_t(k));
}

// A slot of the records' key values for a new key column, every record's value in it
// empty.
size_t TakeKeySlot(Table& t, const Column& c)
{
    // The most recently freed slot is reused first. With no free slot, a new one is added:
    // keySlots 2 gives slot 2 and makes keySlots 3.
    size_t slot = t.keySlots;
    if (t.freeKeySlots.empty()) {
        ++t.keySlots;
    } else {
        slot = t.freeKeySlots.back();
        t.freeKeySlots.pop_back();
    }
    for (Record& r : t.records) {
        // A record with fewer key values than keySlots is first resized to keySlots.
        if (r.keyValues.size() < t.keySlots)
            r.keyValues.resize(t.keySlots);
        r.keyValues[slot] = EmptyValue(c);
    }
    return slot;
}

uint16_t KeyColumnIdOf(const Table& t, uint32_t orderId)
{
    for (const Order& o : t.orders) {
        // Dropped orders are searched too, so an area can forget a dropped order's key column.
        if (o.id == orderId)
            return o.keyColumnId;
    }
    return 0;
}

std::shared_ptr<OrderKeys> KeysOf(const Order& o, const Table& t)
{
    if (o.dropped)
        return nullptr;
    if (o.keyColumnId != 0) {
        // Once the key column has been removed, the order gets no keys.
        const size_t k = KeyColumnPlace(t, o.keyColumnId);
        return k == kNoColumn ? nullptr : std::make_shared<OrderKeys>(KeyOfColumn(t, k), o.descending, o.unique, t);
    }
    CompiledKey key;
    std::string error;
    return CompileKey(o.keyText, t.columns, key, error)
               ? std::make_shared<OrderKeys>(std::move(key), o.descending, o.unique, t)
               : nullptr;
}

}  // namespace

size_t KeyColumnPlace(const Table& t, uint16_t id)
{
    for (size_t k = 0; k < t.keyColumns.size(); ++k) {
        if (t.keyColumns[k].id == id)
            return k;
    }
    return kNoColumn;
}

size_t FindOrder(const Table& t, const std::string& name, const std::string& bag)
{
    for (size_t i = 0; i < t.orders.size(); ++i) {
        const Order& o = t.orders[i];
        if (!o.dropped && SameName(o.name, name) && SameName(o.bag, bag))
            return i;
    }
    return kNoColumn;
}

bool CreateOrder(Table& t, const OrderSpec& spec, CreatedOrder& out, std::string& error)
{
    // The name of a single-order bag is limited to 12 bytes, and a tag inside a bag to 14.
    if (spec.bag.size() > kMaxBagName || spec.name.size() > (spec.bag.empty() ? kMaxBagName : kMaxTagName)) {
        error = "Order or bag name too long";
        return false;
    }
    if (spec.keyText.empty()) {
        error = "No key expression";
        return false;
    }
    // Only live orders clash, so the name of a dropped order can be used again.
    if (FindOrder(t, spec.name, spec.bag) != kNoColumn) {
        error = "Order exists: " + spec.name;
        return false;
    }
    Order o;
    o.id = NextOrderId(t);
    o.name = spec.name;
    o.bag = spec.bag;
    o.keyText = spec.keyText;
    o.unique = spec.unique;
    o.descending = spec.descending;
    CompiledKey key;
    o.column = ServerColumn(t, spec, key);
    // Reset so that keyColumn stays kNoColumn for an order the server evaluates.
    out = CreatedOrder{};
    if (o.column != kNoColumn) {
        o.keys = std::make_shared<OrderKeys>(std::move(key), o.descending, o.unique, t);
    } else {
        KeyColumn kc;
        // Each failure up to here returns before the table is touched.
        if (!KeyColumnOf(spec, kc.column, error))
            return false;
        kc.id = t.keyColumns.size() < kMaxKeyColumns ? NextKeyColumnId(t) : 0;
        if (kc.id == 0) {
            error = "Too many key columns on the table (" + std::to_string(kMaxKeyColumns) + " at most)";
            return false;
        }
        // The next id search starts after this one.
        t.lastKeyColumnId = kc.id;
        // For example, id 6 gives the name KEY6.
        kc.column.name = "KEY" + std::to_string(kc.id);
        kc.slot = TakeKeySlot(t, kc.column);
        // The order keeps null keys until FinishKeyColumns runs after the client has filled the
        // column.
        kc.filling = true;
        o.keyColumnId = kc.id;
        t.keyColumns.push_back(std::move(kc));
        out.keyColumn = t.keyColumns.size() - 1;
    }
    t.orders.push_back(std::move(o));
    out.place = t.orders.size() - 1;
    return true;
}

void DropOrder(Table& t, size_t place)
{
    if (place >= t.orders.size())
        return;
    Order& o = t.orders[place];
    // The order keeps its place so that areas holding orders by place still line up.
    o.dropped = true;
    o.keys = nullptr;
    const size_t k = o.keyColumnId ? KeyColumnPlace(t, o.keyColumnId) : kNoColumn;
    if (k != kNoColumn)
        RemoveKeyColumn(t, k);
}

void AreaKnowsKeyColumnOf(Table& t, uint32_t orderId)
{
    // Orders without a key column (id 0) are not counted.
    if (const uint16_t id = KeyColumnIdOf(t, orderId))
        ++t.keyColumnAreas[id];
}

void AreaForgetsKeyColumnOf(Table& t, uint32_t orderId)
{
    const uint16_t id = KeyColumnIdOf(t, orderId);
    const auto known = t.keyColumnAreas.find(id);
    // Returns while the id is 0 or unknown, or while other areas still know it. The last area to
    // forget the id erases its count and any remembered dropped column, which frees the id.
    if (id == 0 || known == t.keyColumnAreas.end() || --known->second > 0)
        return;
    t.keyColumnAreas.erase(known);
    std::erase_if(t.droppedKeyColumns, [id](const KeyColumn& k) { return k.id == id; });
}

void FinishKeyColumns(Table& t)
{
    for (Order& o : t.orders) {
        // Only key-column orders still without keys are built, and only if their key column is
        // still live.
        if (!o.dropped && o.keyColumnId != 0 && !o.keys)
            o.keys = KeysOf(o, t);
    }
}

void RebuildOrderKeys(Table& t)
{
    for (Order& o : t.orders) {
        // Orders with keys and orders over a data column are rebuilt; key-column orders still
        // waiting for their fill stay without keys.
        if (o.keys || o.keyColumnId == 0)
            o.keys = KeysOf(o, t);
    }
}

}  // namespace kelsrv
