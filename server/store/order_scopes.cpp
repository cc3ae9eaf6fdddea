/*
 * Turns a value from a request (a column type code and its bytes) into a key value of an order's
 * type, and turns an area's top and bottom scope values into a range of places in an order's key
 * list. KeyProbe checks the code and byte length against the key type, ScopeValueOf also cuts a
 * text to the key's width, and ScopeRange asks the order for the first match of the top and the
 * past-the-end match of the bottom.
 */
#include "server/store/order_scopes.h"

#include "wire/byte_order.h"
#include "wire/record_block.h"

#include <algorithm>
#include <cstring>

namespace kelsrv {

using kel::ColumnType;

std::optional<KeyValue> KeyProbe(uint16_t type, std::span<const uint8_t> b, KeyType keyType)
{
    KeyValue v;
    v.type = keyType;
    switch (keyType) {
    case KeyType::Character:
        if (type != uint16_t(ColumnType::Character))
            return std::nullopt;
        v.text.assign(reinterpret_cast<const char*>(b.data()), b.size());
        return v;
    case KeyType::Numeric:
        if (type == uint16_t(ColumnType::Int32) && b.size() == 4) {
            v.number = double(int32_t(kel::GetU32(b.data())));
            return v;
        }
        if (type == uint16_t(ColumnType::Double) && b.size() == 8) {
            // The double comes as two 32-bit halves: the half at offset 0 becomes the low 32 bits
            // and the half at offset 4 the high ones, and the joined pattern is copied into the
            // number bit for bit.
            const uint64_t bits = kel::GetU32(b.data()) | (uint64_t(kel::GetU32(b.data() + 4)) << 32);
            std::memcpy(&v.number, &bits, 8);
            return v;
        }
        return std::nullopt;
    case KeyType::Date: {
        if (type != uint16_t(ColumnType::Date) || b.size() != 4)
            return std::nullopt;
        const auto text = kel::DateTextFromBytes(b.first<4>());
        v.text.assign(text.data(), text.size());
        return v;
    }
    case KeyType::Logical:
        if (type != uint16_t(ColumnType::Logical) || b.size() != 2)
            return std::nullopt;
        v.logical = kel::GetU16(b.data()) != 0;
        return v;
    }
    return std::nullopt;
}

std::optional<KeyValue> ScopeValueOf(const OrderKeys& keys, uint16_t type, std::span<const uint8_t> value)
{
    auto v = KeyProbe(type, value, keys.type());
    // With width 4 the scope "SMITHS" becomes "SMIT", which then matches every key that begins
    // with "SMIT".
    if (v && v->type == KeyType::Character && v->text.size() > keys.width())
        v->text.resize(keys.width());
    return v;
}

std::pair<size_t, size_t> ScopeRange(const OrderKeys& keys, const KeyList& list, const OrderScope& scope)
{
    // A missing top starts the range at the list's first place, and a missing bottom ends it at
    // the list's size.
    const size_t first = scope.top ? keys.FirstMatch(list, *scope.top) : 0;
    const size_t past = scope.bottom ? keys.PastMatch(list, *scope.bottom) : list.size();
    // A bottom that sorts before the top would give a past below the first; with first 7 and past
    // 3 the range becomes [7, 7), empty, not reversed.
    return {first, std::max(first, past)};
}

}  // namespace kelsrv
