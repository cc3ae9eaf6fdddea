// The work-area record of both client drivers: the runtime's area record first,
// then the client's own fields.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <cstdint>

namespace kel {

struct ClientArea {
    rt::db::Area area;
    uint16_t isCdx;       // 1 in a KELCDX area, 0 in a KELNTX area
    uint16_t relPending;  // a relation waits to position this area (forceRel clears it)
};

inline ClientArea* AsClient(rt::db::Area* a) { return reinterpret_cast<ClientArea*>(a); }

}  // namespace kel
