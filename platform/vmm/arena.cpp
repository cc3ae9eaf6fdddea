/*
 * Maps one 512 MiB anonymous region below 4 GiB on first use, so every address in it fits a 32-bit
 * reference. The first 16 MiB is bump-allocated, zeroed system memory. The remaining 496 MiB is
 * handed whole to the heap. Ref aborts on any address that would not fit.
 */
#include "platform/vmm/arena.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vmm {
namespace {

constexpr std::size_t kSystemSize = std::size_t{16} << 20;
constexpr std::size_t kHeapSize = std::size_t{496} << 20;

struct Arena {
    std::byte* base = nullptr;
    std::size_t system_used = 0;
    std::mutex lock;

    Arena()
    {
        // MAP_32BIT asks for a low placement, and the following check still rejects any mapping
        // whose end passes 4 GiB.
        void* p = mmap(nullptr, kSystemSize + kHeapSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED || reinterpret_cast<uintptr_t>(p) + kSystemSize + kHeapSize > 0xFFFFFFFFull) {
            std::fprintf(stderr, "vmm: cannot map the low arena\n");
            std::abort();
        }
        base = static_cast<std::byte*>(p);
    }
};

Arena& TheArena()
{
    static Arena arena;
    return arena;
}

}  // namespace

void* SystemAllocate(std::size_t size)
{
    Arena& a = TheArena();
    std::lock_guard g(a.lock);
    // Rounds the offset up to 16 bytes; for example, system_used 17 gives at 32.
    std::size_t at = (a.system_used + 15) & ~std::size_t{15};
    if (at + size > kSystemSize) {
        std::fprintf(stderr, "vmm: system area exhausted\n");
        std::abort();
    }
    a.system_used = at + size;
    std::memset(a.base + at, 0, size);
    return a.base + at;
}

HeapRegion HeapRegionOf()
{
    Arena& a = TheArena();
    return {a.base + kSystemSize, kHeapSize};
}

uint32_t Ref(const void* p)
{
    auto v = reinterpret_cast<uintptr_t>(p);
    if (v > 0xFFFFFFFFull) {
        std::fprintf(stderr, "vmm: reference to an address above 4 GiB\n");
        std::abort();
    }
    return static_cast<uint32_t>(v);
}

}  // namespace vmm
