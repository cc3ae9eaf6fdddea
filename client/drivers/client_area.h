// The work-area record of both client drivers: the runtime's area record first,
// so the runtime's Area* of a client area is its ClientArea*, then the client's
// own fields.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kel {

constexpr uint32_t kAreaFlagHot = 0x0010;       // AreaFlags: the current record holds unsent changes
constexpr uint32_t kAreaStateClosing = 0x0200;  // AreaState: the area's own close is under way

struct ClientArea {
    rt::db::Area area;
    uint16_t isCdx;       // 1 in a KELCDX area, 0 in a KELNTX area
    uint16_t relPending;  // a relation waits to position this area (forceRel clears it)
    uint32_t areaFlags;
    uint32_t areaState;
    uint32_t methodDepth;  // methods of this area under way (the method entry counts them)
};

// The runtime hands the drivers its Area*; AsClient reaches the whole record from it,
// which holds only while the record has standard layout with the runtime's part first.
static_assert(std::is_standard_layout_v<ClientArea>, "ClientArea must keep standard layout");
static_assert(offsetof(ClientArea, area) == 0, "the runtime's area record must come first");

inline ClientArea* AsClient(rt::db::Area* a) { return reinterpret_cast<ClientArea*>(a); }

}  // namespace kel
