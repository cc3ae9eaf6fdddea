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

}  // namespace kel
