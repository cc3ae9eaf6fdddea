// The one memory block of an open or created area, from which it takes its
// columns, TransferList, orders, focus list and record cache slots.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel {

struct ClientArea;

inline constexpr uint32_t kMaxKeySpace = 33000;
inline constexpr uint32_t kMaxCommFrame = 64000;

// Sets up the area's arrays for its runtime fields: 0, or the error handler's
// answer. `announcedOrders` and `keySpaceNeeded` come from the open answer.
uint16_t WapCreate(ClientArea* a, uint32_t announcedOrders, uint32_t keySpaceNeeded);

// A piece of `bytes` (rounded up to 8) from the arena; nullptr after raising KEL
// 1252 when the arena has no room left.
void* ArenaAlloc(size_t bytes, uint8_t** next, uint32_t* left);

}  // namespace kel
