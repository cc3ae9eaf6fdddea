// The method tables of the drivers KELNTX and KELCDX, the super table they share
// and the ids under which the runtime registered them.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <cstdint>

namespace kel {

inline constexpr uint16_t kNoDriverId = 0xFFFF;

// The drivers' own tables: every filled slot is a method entry, an empty slot
// leaves the base work area's method in place.
const rt::db::MethodTable& NtxOwnTable();
const rt::db::MethodTable& CdxOwnTable();

// The base work area's methods, as the registration inherited them (SUPER).
rt::db::MethodTable& SuperTable();

// The registration ids of the two drivers (the newer line passes them); kNoDriverId
// before the registration and after the driver's exit.
uint16_t& NtxDriverId();
uint16_t& CdxDriverId();

}  // namespace kel
