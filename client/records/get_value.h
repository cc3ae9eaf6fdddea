// The value of a column of the current record as a runtime value.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

rt::db::Result GetValue(rt::db::Area* a, uint16_t index, rt::Item* value);

}  // namespace kel
