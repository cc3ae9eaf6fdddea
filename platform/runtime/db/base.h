// The base work area: the methods every driver inherits. It keeps fields, alias,
// filter, locate scope, relations and the order condition in the Area record;
// navigation, values and order lists belong to the drivers, and an operation the
// base does not support raises generic error 30 through the area and answers 1.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace rt::db {

const MethodTable& baseTable();

// Runs a block with the area selected and leaves its value in the area's result
// value (evalBlock's work); the value itself is also returned.
Item evalInArea(Area* a, const Item& block);

// The locate of the older line, which has no locate slot; the newer line's base
// locate method does the same.
Result baseLocate(Area* a, bool continuing);

// The base orderCondition keeps the record it is given (freeing the one it had)
// in Area::orderCond; ORDCONDSET frees a record no driver handed to the base, and
// ORDCREATE frees the kept one after the creation.
//
// Deep copies and frees of the records the base keeps.
ScopeInfo* copyScope(const ScopeInfo& s);
void freeScope(ScopeInfo* s);
void freeOrderCond(OrderCondInfo* c);

}  // namespace rt::db
