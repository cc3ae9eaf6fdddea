#include "platform/vmm/heap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>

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
constexpr uint32_t kFreeMagic = 0x4B484246;  // block freed
constexpr std::size_t kGrain = 16;
constexpr std::size_t kMaxSize = std::size_t{1} << 27;
// Freed blocks wait in line before reuse, so that a use after free meets poison, not a new
// owner; an allocation that finds no room takes them back first.
constexpr std::size_t kQuarantineBlocks = 64;
constexpr std::size_t kQuarantineBytes = std::size_t{32} << 20;

struct Header {
    uint32_t magic;
    uint32_t size;
    uint32_t capacity;  // bytes after the header that belong to the block
    uint32_t pad;
};

std::size_t Footprint(const Header* b) { return sizeof(Header) + b->capacity; }

// Free memory is the untouched tail [next, end) and extents given back, kept merged with their
// neighbours (and with the tail) and found by size for the best fit.
struct Heap {
    std::mutex lock;
    std::byte* next = nullptr;
    std::byte* end = nullptr;
    std::byte* high = nullptr;  // past the last block ever given
    std::map<std::byte*, std::size_t> extents;
    std::set<std::pair<std::size_t, std::byte*>> by_size;
    std::deque<Header*> quarantine;
    std::size_t quarantine_bytes = 0;
    std::size_t live = 0;
    std::size_t since_arm = 0;
    std::size_t fail_at = 0;

    Heap()
    {
        HeapRegion r = HeapRegionOf();
        next = high = r.base;
        end = r.base + r.size;
    }
};

Heap& TheHeap()
{
    static Heap heap;
    return heap;
}

[[noreturn]] void HeapFault(const char* what, const void* block)
{
    std::fprintf(stderr, "vmm heap: %s (%p)\n", what, block);
    std::abort();
}

void AddExtent(Heap& h, std::byte* at, std::size_t length)
{
    h.extents.emplace(at, length);
    h.by_size.emplace(length, at);
}

void RemoveExtent(Heap& h, std::map<std::byte*, std::size_t>::iterator e)
{
    h.by_size.erase({e->second, e->first});
    h.extents.erase(e);
}

// Gives a block's memory back for any later allocation, merged with free memory beside it.
void Release(Heap& h, Header* b)
{
    auto* at = reinterpret_cast<std::byte*>(b);
    std::size_t length = Footprint(b);
    auto after = h.extents.lower_bound(at);
    if (after != h.extents.begin()) {
        auto before = std::prev(after);
        if (before->first + before->second == at) {
            at = before->first;
            length += before->second;
            RemoveExtent(h, before);
        }
    }
    if (after != h.extents.end() && at + length == after->first) {
        length += after->second;
        RemoveExtent(h, after);
    }
    if (at + length == h.next)
        h.next = at;
    else
        AddExtent(h, at, length);
}

void EmptyQuarantine(Heap& h, std::size_t blocks, std::size_t bytes)
{
    while (h.quarantine.size() > blocks || h.quarantine_bytes > bytes) {
        Header* b = h.quarantine.front();
        h.quarantine.pop_front();
        h.quarantine_bytes -= b->capacity;
        Release(h, b);
    }
}

// need bytes from the smallest extent that holds them, the rest staying free, or from the
// tail; nullptr when neither has room.
std::byte* Carve(Heap& h, std::size_t need)
{
    auto fit = h.by_size.lower_bound({need, nullptr});
    if (fit != h.by_size.end()) {
        auto [length, at] = *fit;
        RemoveExtent(h, h.extents.find(at));
        if (length > need)
            AddExtent(h, at + need, length - need);
        return at;
    }
    if (static_cast<std::size_t>(h.end - h.next) < need)
        return nullptr;
    std::byte* at = h.next;
    h.next += need;
    h.high = std::max(h.high, h.next);
    return at;
}

Header* TakeBlock(Heap& h, std::size_t capacity)
{
    std::size_t need = sizeof(Header) + capacity;
    std::byte* at = Carve(h, need);
    if (at == nullptr && !h.quarantine.empty()) {
        EmptyQuarantine(h, 0, 0);
        at = Carve(h, need);
    }
    if (at == nullptr)
        return nullptr;
    // The header may lie where freed, poisoned bytes were.
    KEL_UNPOISON(at, need);
    auto* b = reinterpret_cast<Header*>(at);
    b->capacity = static_cast<uint32_t>(capacity);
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
    if (size > kMaxSize)
        return nullptr;
    std::size_t capacity = std::max(kGrain, (size + kGrain - 1) / kGrain * kGrain);
    Header* b = TakeBlock(h, capacity);
    if (b == nullptr)
        return nullptr;
    auto* data = reinterpret_cast<std::byte*>(b + 1);
    b->magic = kLiveMagic;
    b->size = static_cast<uint32_t>(size);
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
    if (data < r.base + sizeof(Header) || data >= h.high)
        HeapFault("free of a block the heap never gave", block);
    Header* b = reinterpret_cast<Header*>(data) - 1;
    if (b->magic == kFreeMagic)
        HeapFault("double free", block);
    if (b->magic != kLiveMagic)
        HeapFault("free of a block the heap never gave", block);
    KEL_UNPOISON(data, b->capacity);
    std::memset(data, kHeapFreedByte, b->capacity);
    KEL_POISON(data, b->capacity);
    b->magic = kFreeMagic;
    h.quarantine.push_back(b);
    h.quarantine_bytes += b->capacity;
    EmptyQuarantine(h, kQuarantineBlocks, kQuarantineBytes);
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
