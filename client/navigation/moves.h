// The moves a table needs from its open on: to the first and the last record,
// and skips, which the record cache serves where it can.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

rt::db::Result GoTop(rt::db::Area* a);
rt::db::Result GoBottom(rt::db::Area* a);
rt::db::Result Skip(rt::db::Area* a, int32_t n);

}  // namespace kel
