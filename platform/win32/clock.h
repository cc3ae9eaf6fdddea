// Win32 stand-in: the C library's calendar time.
#pragma once

#include <ctime>

namespace w32 {

// Seconds since 1970-01-01 00:00 UTC, from the time source.
std::time_t time();

// The UTC calendar time of t.
std::tm gmtime(std::time_t t);

using TimeSource = std::time_t (*)();

// Test seam: replaces the system clock; nullptr restores it.
void SetTimeSource(TimeSource source);

}  // namespace w32
