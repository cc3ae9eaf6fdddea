// Win32 stand-in: the millisecond tick.
#pragma once

#include "platform/win32/handle.h"

namespace w32 {

// Milliseconds from the tick source plus the tick offset, modulo 2^32.
DWORD GetTickCount();

using TickSource = DWORD (*)();

// Test seam: replaces the monotonic clock; nullptr restores it.
void SetTickSource(TickSource source);

// Test seam: added to every tick (0 by default), e.g. to bring the
// wrap-around at 2^32 close.
void SetTickOffset(DWORD offset);

}  // namespace w32
