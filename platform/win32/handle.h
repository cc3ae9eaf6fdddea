// Win32 stand-in: basic types, kernel-object handles and waits.
#pragma once

#include <cstdint>

namespace w32 {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = int;
using LONG = std::int32_t;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

// A handle names a kernel object (mutex, thread, process, standard input).
struct Object;
using HANDLE = Object*;

// The invalid-handle value: all bits set, distinct from the null handle.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Mutex: takes ownership (re-entrant for its owner). Thread: waits for its end.
// Other objects cannot be waited for here: WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);

// Closes a handle made by this layer. Null and INVALID_HANDLE_VALUE give FALSE.
BOOL CloseHandle(HANDLE h);

}  // namespace w32
