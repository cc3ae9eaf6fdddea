// The driver-table module RUZIVARE: _KELNTX and _KELCDX (empty; naming one in a
// REQUEST links the drivers) and KELNTX_GETFUNCTABLE and KELCDX_GETFUNCTABLE,
// which the runtime's RDDREGISTER finds by the driver's name.
#pragma once

#include "platform/runtime/symbols.h"

namespace kel {

const rt::Module& RuzivareModule();

// (pointer to u16 count, pointer to the table to fill, super table: unused, driver
// id: newer line only) -> 0, or 1 without a table pointer or when inheriting fails.
void KELNTX_GETFUNCTABLE();
void KELCDX_GETFUNCTABLE();

}  // namespace kel
