#include "client/area/area_watch.h"

#include "client/drivers/client_area.h"
#include "platform/runtime/db/areas.h"

namespace kel {

AreaWatch WatchArea(rt::db::Area* a)
{
    if (!a)
        return {};
    return {a, a->areaNo, AsClient(a)->serial, rt::db::areaAt(a->areaNo) == a};
}

bool StillOpen(const AreaWatch& w)
{
    if (!w.placed)
        return true;
    // The record is read only while the runtime still holds it: a new area at the same
    // address has another serial.
    return rt::db::areaAt(w.areaNo) == w.area && AsClient(w.area)->serial == w.serial;
}

}  // namespace kel
