/*
 * time() calls through an atomic function pointer that defaults to std::time, so any thread can
 * swap the clock.
 */
#include "platform/win32/clock.h"

#include <atomic>

namespace w32 {

namespace {

std::time_t SystemTime() { return std::time(nullptr); }

std::atomic<TimeSource> timeSource{SystemTime};

}  // namespace

std::time_t time() { return timeSource.load()(); }

std::tm gmtime(std::time_t t)
{
    std::tm out{};
    // gmtime_r fills a local, so no shared static result is involved.
    gmtime_r(&t, &out);
    return out;
}

void SetTimeSource(TimeSource source) { timeSource = source != nullptr ? source : SystemTime; }

}  // namespace w32
