// The runtime's allocator. allocate() never returns without memory: when none is
// left the program ends with the runtime's unrecoverable error. allocateOrNull()
// answers nullptr instead. Blocks of both go back with release().
#pragma once

#include <cstddef>
#include <functional>

namespace rt {

inline constexpr int kErrNoMemory = 9006;

void* allocate(size_t size);
void* allocateOrNull(size_t size);
void release(void* block);  // nullptr is ignored

// Blocks handed out and not yet released.
long liveBlocks();

// Test seam: sees every block, with its usable size, just before release() frees it;
// an empty function stops watching.
using ReleaseWatch = std::function<void(const void* block, size_t size)>;
void watchReleases(ReleaseWatch watch);

// Test seam: the n-th allocation from now (1 = the next one) fails; 0 disarms.
void failAllocation(int n);

}  // namespace rt
