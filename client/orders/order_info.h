// The runtime's questions about the orders of an area.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

rt::db::Result OrderInfo(rt::db::Area* a, uint16_t code, rt::db::OrderInfo* info);

}  // namespace kel
