// The methods that join a client work area with a table on the server: open,
// create and close, and the two column methods addField and getVarLen.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

rt::db::Result Open(rt::db::Area* a, rt::db::OpenInfo* info);
rt::db::Result Create(rt::db::Area* a, rt::db::OpenInfo* info);
rt::db::Result Close(rt::db::Area* a);
rt::db::Result AddField(rt::db::Area* a, rt::db::FieldInfo* info);
rt::db::Result GetVarLen(rt::db::Area* a, uint16_t index, uint32_t* length);

struct ClientArea;
// The orders made on the table since the area opened it, by another area or program: the
// area opens its table again in its own place, and the orders its list lacks join the list
// with their key columns (the server appends them to its list of the area too).
rt::db::Result LearnOrders(ClientArea* c);

}  // namespace kel
