// Win32 stand-in: the standard-input handle.
#pragma once

#include "platform/win32/handle.h"

namespace w32 {

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);

// STD_INPUT_HANDLE: a valid handle when file descriptor 0 was open when the
// process started (checked once, before main), else INVALID_HANDLE_VALUE.
// Any other argument gives INVALID_HANDLE_VALUE.
HANDLE GetStdHandle(DWORD which);

}  // namespace w32
