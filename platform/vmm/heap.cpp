#include "platform/vmm/heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/vmm/arena.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KEL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KEL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KEL_POISON(p, n) ((void)(p), (void)(n))
#define KEL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vmm {
namespace {

constexpr uint32_t kLiveMagic = 0x4B48424C;  // block in use
constexpr uint32_t kFreeMagic = 0x4B484246;  // block on a free list
constexpr int kMinShift = 4;
constexpr int kMaxShift = 27;
// Freed blocks wait in line before reuse, so that a use after free meets poison, not a new owner.
constexpr std::size_t kQuarantine = 32;

struct Header {
    uint32_t magic;
    uint32_t size;
    uint32_t shift;
    uint32_t pad;
};

struct Heap {
    std::mutex lock;
    std::byte* next = nullptr;
    std::byte* end = nullptr;
    std::deque<Header*> free[kMaxShift + 1];
    std::size_t live = 0;
    std::size_t since_arm = 0;
    std::size_t fail_at = 0;

    Heap()
    {
        HeapRegion r = HeapRegionOf();
        next = r.base;
        end = r.base + r.size;
    }
};

Heap& TheHeap()
{
    static Heap heap;
    return heap;
}

int ShiftFor(std::size_t size)
{
    int shift = kMinShift;
    while (shift <= kMaxShift && (std::size_t{1} << shift) < size)
        ++shift;
    return shift;
}

[[noreturn]] void HeapFault(const char* what, const void* block)
{
    std::fprintf(stderr, "vmm heap: %s (%p)\n", what, block);
    std::abort();
}

Header* TakeBlock(Heap& h, int shift)
{
    std::deque<Header*>& list = h.free[shift];
    if (list.size() > kQuarantine) {
        Header* b = list.front();
        list.pop_front();
        return b;
    }
    std::size_t need = sizeof(Header) + (std::size_t{1} << shift);
    if (static_cast<std::size_t>(h.end - h.next) < need)
        return nullptr;
    auto* b = reinterpret_cast<Header*>(h.next);
    h.next += need;
    return b;
}

}  // namespace

void* HeapAllocate(std::size_t size, uint32_t flags)
{
    Heap& h = TheHeap();
    std::lock_guard g(h.lock);
    ++h.since_arm;
    if (h.fail_at != 0 && h.since_arm == h.fail_at)
        return nullptr;
    int shift = ShiftFor(size == 0 ? 1 : size);
    if (shift > kMaxShift)
        return nullptr;
    Header* b = TakeBlock(h, shift);
    if (b == nullptr)
        return nullptr;
    std::size_t capacity = std::size_t{1} << shift;
    auto* data = reinterpret_cast<std::byte*>(b + 1);
    KEL_UNPOISON(data, capacity);
    b->magic = kLiveMagic;
    b->size = static_cast<uint32_t>(size);
    b->shift = static_cast<uint32_t>(shift);
    std::memset(data, (flags & HEAPZEROINIT) ? 0 : kHeapFreshByte, size);
    // Bytes past the asked size stay off limits.
    std::memset(data + size, kHeapFreedByte, capacity - size);
    KEL_POISON(data + size, capacity - size);
    ++h.live;
    return data;
}

void HeapFree(void* block, uint32_t)
{
    if (block == nullptr)
        HeapFault("free of a null block", block);
    Heap& h = TheHeap();
    std::lock_guard g(h.lock);
    HeapRegion r = HeapRegionOf();
    auto* data = static_cast<std::byte*>(block);
    if (data < r.base + sizeof(Header) || data >= h.next)
        HeapFault("free of a block the heap never gave", block);
    Header* b = reinterpret_cast<Header*>(data) - 1;
    if (b->magic == kFreeMagic)
        HeapFault("double free", block);
    if (b->magic != kLiveMagic)
        HeapFault("free of a block the heap never gave", block);
    std::size_t capacity = std::size_t{1} << b->shift;
    KEL_UNPOISON(data, capacity);
    std::memset(data, kHeapFreedByte, capacity);
    KEL_POISON(data, capacity);
    b->magic = kFreeMagic;
    h.free[b->shift].push_back(b);
    --h.live;
}

std::size_t HeapLiveBlocks()
{
    Heap& h = TheHeap();
    std::lock_guard g(h.lock);
    return h.live;
}

void HeapFailAt(std::size_t n)
{
    Heap& h = TheHeap();
    std::lock_guard g(h.lock);
    h.fail_at = n;
    h.since_arm = 0;
}

std::size_t HeapAllocationsSinceArm()
{
    Heap& h = TheHeap();
    std::lock_guard g(h.lock);
    return h.since_arm;
}

}  // namespace vmm
