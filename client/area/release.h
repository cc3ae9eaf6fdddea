// The release method of both drivers: frees what the area took from the runtime's
// allocator and what the base work area keeps.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

rt::db::Result Release(rt::db::Area* a);

}  // namespace kel
