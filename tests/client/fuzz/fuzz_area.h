// A client work area of the fuzz targets: placed in area 1 of the given driver, with the
// fields of `fields` (each with name, type, len and dec) and its arena made.
#pragma once

#include "client/area/arena.h"
#include "client/cache/cache_params.h"
#include "client/drivers/client_area.h"
#include "platform/runtime/db/areas.h"

#include <cstdlib>
#include <iterator>

template <class Fields>
kel::ClientArea* NewFuzzArea(uint16_t driverId, const Fields& fields)
{
    rt::db::Area* a = rt::db::areaNew(driverId, 1);
    rt::db::areaPlace(a);
    a->table->setFieldExtent(a, uint16_t(std::size(fields)));
    for (const auto& f : fields) {
        rt::db::FieldInfo info{f.name, f.type, 0, f.len, f.dec, 0};
        a->table->addField(a, &info);
    }
    kel::ClientArea* c = kel::AsClient(a);
    c->cacheParams = kel::CacheParamsLoad();
    if (kel::WapCreate(c, 0, 0) != 0)
        std::abort();
    return c;
}
