// An area as it stood before a callback into the program (an error handler, a block):
// the callback may close it, after which the runtime frees its record, and may open
// another table in its place.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <cstdint>

namespace kel {

struct AreaWatch {
    rt::db::Area* area = nullptr;
    uint16_t areaNo = 0;
    uint32_t serial = 0;  // the area's ClientArea serial when it was watched
    bool placed = false;  // the runtime held it in its work area then
};

// Watches `a` (nullptr: no area, which stays open).
AreaWatch WatchArea(rt::db::Area* a);
// Whether the watched area is still open: false once it was closed, and its record must
// not be touched again. An area the runtime did not yet hold counts as open.
bool StillOpen(const AreaWatch& w);

}  // namespace kel
