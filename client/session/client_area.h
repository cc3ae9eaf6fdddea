// The work-area record of both client drivers. It begins with the runtime's part of
// the area, so the runtime's Area* of a client area is its ClientArea*. The drivers
// add their own fields.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <cstdint>

namespace kel {

constexpr uint32_t kAreaFlagHot = 0x0010;       // AreaFlags: the current record holds unsent changes
constexpr uint32_t kAreaStateClosing = 0x0200;  // AreaState: the area's own close is under way

struct ClientArea {
    rt::db::Area area;
    uint32_t areaFlags;
    uint32_t areaState;
};

}  // namespace kel
