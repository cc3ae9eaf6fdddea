// The runtime line this code is built for: the newer line (pcode 10, 100 driver
// method slots) or the older one (pcode 7, 95 slots).
#pragma once

#ifndef KEL_RT_SLOTS
#error "KEL_RT_SLOTS must be 100 or 95"
#endif

namespace rt {

inline constexpr int kMethodSlots = KEL_RT_SLOTS;
inline constexpr bool kNewerLine = KEL_RT_SLOTS == 100;
inline constexpr int kPcodeVersion = kNewerLine ? 10 : 7;
static_assert(KEL_RT_SLOTS == 100 || KEL_RT_SLOTS == 95);

}  // namespace rt
