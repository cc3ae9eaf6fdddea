// The order list and focus list of an area: opening, closing, selecting and
// dropping the orders the server keeps for its table.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <string>

namespace kel {

struct ClientArea;

inline constexpr uint16_t kSetOrderNatural = 0x0001;
inline constexpr uint16_t kSetOrderDescending = 0x0004;

// REQ_SET_ORDER: the order at `index` controls the area on the server, or natural order.
rt::db::Result SendSetOrder(ClientArea* c, uint16_t flags, uint16_t index);

rt::db::Result OrderListAdd(rt::db::Area* a, rt::db::OrderInfo* info);
rt::db::Result OrderListClear(rt::db::Area* a);
rt::db::Result OrderListDelete(rt::db::Area* a, rt::db::OrderInfo* info);
rt::db::Result OrderListFocus(rt::db::Area* a, rt::db::OrderInfo* info);
rt::db::Result OrderDestroy(rt::db::Area* a, rt::db::OrderInfo* info);

// Makes focus position `number` (from 1) controlling and moves to the top.
rt::db::Result FocusNewOrder(rt::db::Area* a, const std::string& bag, uint16_t number);

// Drops the order on the server and from the area's lists and key columns.
rt::db::Result DropOrder(ClientArea* c, const std::string& order, const std::string& bag);

}  // namespace kel
