/*
 * Method bodies the client drivers fill in themselves: new-area set-up of the client record, field
 * type reporting, the driver name and record size, and a driver exit that clears the stored driver
 * id.
 */
#include "client/drivers/area_methods.h"

#include "client/area/area_alive.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_table.h"
#include "client/session/session_state.h"

#include <cstring>

namespace kel {

using rt::db::Area;
using rt::db::Result;

namespace {

bool IsNumericKind(uint16_t type)
{
    return type == rt::db::kFieldNumeric || type == rt::db::kFieldInteger || type == rt::db::kFieldDouble;
}

// The client fields start empty; the method entry's count of methods under way stays.
void ClearClientFields(ClientArea* c)
{
    // The method entry has already counted this call in methodDepth; zeroing it would make the
    // entry's decrement on return wrap below zero.
    const uint32_t depth = c->methodDepth;
    // Everything after the runtime's leading Area part is zeroed.
    auto* first = reinterpret_cast<uint8_t*>(c) + sizeof(rt::db::Area);
    std::memset(first, 0, sizeof(ClientArea) - sizeof(rt::db::Area));
    c->methodDepth = depth;
}

Result NewArea(Area* a, uint32_t isCdx)
{
    ClientArea* c = AsClient(a);
    ClearClientFields(c);
    AreaBorn(c);
    c->areaFlags = kAreaFlagClient;
    c->focusOrder = -1;
    c->savedCursor = -1;
    std::strcpy(c->bagExt, isCdx ? ".CDX" : ".NTX");
    // The client fields are set before the super table's newarea runs; isCdx is set after it.
    Result r = SuperTable().newarea(a);
    c->isCdx = isCdx;
    return r;
}

}  // namespace

Result FieldInfo(Area* a, uint16_t index, uint16_t code, rt::Item* value)
{
    // Field numbers count from 1.
    if (index == 0 || index > a->fieldCount)
        return rt::db::kFailure;
    // Numeric, integer and double fields all report type "N"; other codes and field kinds go to
    // the super table.
    if (code == rt::db::kFieldInfoType && IsNumericKind(a->fields[index - 1].type)) {
        *value = rt::Item::text("N");
        return rt::db::kSuccess;
    }
    return SuperTable().fieldInfo(a, index, code, value);
}

Result SysName(Area* a, char* buffer)
{
    std::strcpy(buffer, AsClient(a)->isCdx ? "KELCDX" : "KELNTX");
    return rt::db::kSuccess;
}

Result StructSize(Area*, uint16_t* size)
{
    *size = sizeof(ClientArea);
    return rt::db::kSuccess;
}

Result NtxNewArea(Area* a) { return NewArea(a, 0); }
Result CdxNewArea(Area* a) { return NewArea(a, 1); }

Result DriverInit(rt::db::Driver*) { return rt::db::kSuccess; }

Result DriverExit(rt::db::Driver* d)
{
    if (d->id == NtxDriverId())
        NtxDriverId() = kNoDriverId;
    if (d->id == CdxDriverId())
        CdxDriverId() = kNoDriverId;
    return rt::db::kSuccess;
}

}  // namespace kel
