// The scopes an area sets on an order: the first and last keys its traversal keeps to. A
// text scope matches the key's first scope-length characters, as a seek key does.
#pragma once
#include "server/store/key_expr.h"
#include "server/store/order_keys.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kelsrv {

struct OrderScope {
    std::optional<KeyValue> top;
    std::optional<KeyValue> bottom;
    bool Empty() const { return !top && !bottom; }
};

// An area's scopes by order id.
using AreaScopes = std::map<uint32_t, OrderScope>;

// A value as the request carries it (a ColumnType code and its bytes) as a key of the
// given type; none when it is of another type or malformed.
std::optional<KeyValue> KeyProbe(uint16_t type, std::span<const uint8_t> value, KeyType keyType);

// A scope value for the order's keys, a text cut to the key's width; none when it does not fit.
std::optional<KeyValue> ScopeValueOf(const OrderKeys& keys, uint16_t type, std::span<const uint8_t> value);

// The places [first, past) of the list's entries inside the scope.
std::pair<size_t, size_t> ScopeRange(const OrderKeys& keys, const KeyList& list, const OrderScope& scope);

}  // namespace kelsrv
