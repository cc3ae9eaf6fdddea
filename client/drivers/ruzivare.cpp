/*
 * Exports the RUZIVARE module: two empty request symbols that link the drivers, and two
 * GETFUNCTABLE entries that fill the runtime's method table from a driver's own table over the
 * shared super table.
 */
#include "client/drivers/ruzivare.h"

#include "client/drivers/method_table.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"

namespace kel {

namespace {

rt::db::Result FillTable(const rt::db::MethodTable& own, uint16_t& driverId)
{
    rt::db::Result r = rt::db::fillFuncTable(own, &SuperTable());
    // Only a successful fill on the newer line records the driver id, taken from the fourth
    // parameter; otherwise the id keeps its value.
    if (r == rt::db::kSuccess && rt::kNewerLine)
        driverId = static_cast<uint16_t>(rt::parNum(4));
    return r;
}

void NtxRequest() {}
void CdxRequest() {}

const rt::Symbol kSymbols[] = {
    {"_KELNTX", rt::kScopePublic, NtxRequest},
    {"KELNTX_GETFUNCTABLE", rt::kScopePublic, KELNTX_GETFUNCTABLE},
    {"_KELCDX", rt::kScopePublic, CdxRequest},
    {"KELCDX_GETFUNCTABLE", rt::kScopePublic, KELCDX_GETFUNCTABLE},
};

}  // namespace

void KELNTX_GETFUNCTABLE() { rt::retInt(FillTable(NtxOwnTable(), NtxDriverId())); }
void KELCDX_GETFUNCTABLE() { rt::retInt(FillTable(CdxOwnTable(), CdxDriverId())); }

const rt::Module& RuzivareModule()
{
    static const rt::Module m{"RUZIVARE", kSymbols, static_cast<uint16_t>(rt::kPcodeVersion)};
    return m;
}

}  // namespace kel
