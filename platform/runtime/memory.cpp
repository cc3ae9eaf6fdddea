/*
 * Wraps malloc and free and counts the live blocks. It has two test hooks: a countdown that makes
 * one chosen allocation fail, and a watcher that is told of each release.
 */
#include "platform/runtime/memory.h"

#include "platform/runtime/vm.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>

namespace rt {

namespace {

std::atomic<long> live{0};
std::atomic<int> failCountdown{0};
ReleaseWatch releaseWatch;

// Counts down once per allocation and fails only the call that sees 1. After failAllocation(2) the
// next call succeeds, the one after fails, and the countdown then stays at 0.
bool injectedFailure()
{
    int n = failCountdown.load();
    if (n <= 0)
        return false;
    failCountdown.store(n - 1);
    return n == 1;
}

}  // namespace

void* allocateOrNull(size_t size)
{
    if (injectedFailure())
        return nullptr;
    // A request for 0 bytes still gets its own block, so a null return always means failure.
    void* p = std::malloc(size ? size : 1);
    if (p)
        ++live;
    return p;
}

void* allocate(size_t size)
{
    void* p = allocateOrNull(size);
    if (!p)
        unrecoverableError(kErrNoMemory, "Out of memory");
    return p;
}

void release(void* block)
{
    if (!block)
        return;
    if (releaseWatch)
        releaseWatch(block, ::malloc_usable_size(block));
    std::free(block);
    --live;
}

long liveBlocks() { return live.load(); }

void watchReleases(ReleaseWatch watch) { releaseWatch = std::move(watch); }

void failAllocation(int n) { failCountdown.store(n > 0 ? n : 0); }

}  // namespace rt
