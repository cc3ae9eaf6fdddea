// The method bodies that concern the driver and the area record rather than the
// table on the server: field information, the driver's name, the record size,
// the new area, and the driver's init and exit.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

rt::db::Result FieldInfo(rt::db::Area* a, uint16_t index, uint16_t code, rt::Item* value);
rt::db::Result SysName(rt::db::Area* a, char* buffer);
rt::db::Result StructSize(rt::db::Area* a, uint16_t* size);
rt::db::Result NtxNewArea(rt::db::Area* a);
rt::db::Result CdxNewArea(rt::db::Area* a);
rt::db::Result DriverInit(rt::db::Driver* d);
rt::db::Result DriverExit(rt::db::Driver* d);

}  // namespace kel
