// The keep-alive tick: a one-second tick that the timer thread refreshes and every frame
// send records as its last-send time, guarded by the TickMutex.
#pragma once

#include <cstdint>

namespace kel {

uint32_t KeepAliveTick();     // the keep-alive tick, refreshed about once a second
void RefreshKeepAliveTick();  // the timer thread, every 100th pass

}  // namespace kel
