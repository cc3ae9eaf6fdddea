// Creating an order on the server, and the extra key columns the client computes
// from an order's key for the server.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

struct ClientArea;
struct OrderEntry;

inline constexpr uint16_t kNumericKeyPrecision = 4;

rt::db::Result OrderCreate(rt::db::Area* a, rt::db::OrderCreateInfo* info);
rt::db::Result OrderCondition(rt::db::Area* a, rt::db::OrderCondInfo* condition);
rt::db::Result OrderListRebuild(rt::db::Area* a);

// Recomputes every extra key column of the current record before it is sent; 0 or
// the first failure.
rt::db::Result RefreshKeyColumns(ClientArea* c);
// Fills key column k of order n on every record of the table.
rt::db::Result FillKeyColumn(ClientArea* c, uint16_t n, uint16_t k);
// Computes every key column on every record of the table.
rt::db::Result RebuildKeyColumns(ClientArea* c);

// The order's key compiled once and kept by the entry; nullptr when it does not compile.
const rt::Item* CompiledKey(ClientArea* c, OrderEntry& o);
// Frees the key an entry compiled.
void FreeCompiledKey(OrderEntry& o);

// Evaluates the compiled expression with the area selected; the value lands in the
// area's result value. 0, or 1 without an expression, when it raised an error or when it
// closed the area.
uint16_t EvalInArea(ClientArea* c, const rt::Item* compiled);

}  // namespace kel
