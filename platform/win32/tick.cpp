/*
 * GetTickCount adds the current tick source and an offset; both are atomic, so tests can replace
 * them while other threads read. The default source converts steady_clock milliseconds to DWORD.
 */
#include "platform/win32/tick.h"

#include <atomic>
#include <chrono>

namespace w32 {

namespace {

DWORD MonotonicMilliseconds()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::atomic<TickSource> tickSource{MonotonicMilliseconds};
std::atomic<DWORD> tickOffset{0};

}  // namespace

DWORD GetTickCount() { return tickSource.load()() + tickOffset.load(); }

// Passing null restores the steady_clock source.
void SetTickSource(TickSource source) { tickSource = source != nullptr ? source : MonotonicMilliseconds; }

void SetTickOffset(DWORD offset) { tickOffset = offset; }

}  // namespace w32
