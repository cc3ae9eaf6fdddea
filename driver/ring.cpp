/*
 * A byte ring over one heap buffer, plus a stored count of bytes still held elsewhere. Create
 * allocates the ring, its mutex and its buffer; read and write move their pointers with
 * wrap-around; destroy frees all three. Equal pointers mean empty, and a write needs more free
 * bytes than it brings, so one byte always stays unused and a full ring never looks empty. None of
 * these functions takes the mutex themselves.
 */
#include "driver/ring.h"

#include <cstring>

#include "platform/vmm/heap.h"

namespace kelsk {

RecvRing* RingCreate(uint32_t capacity)
{
    auto* ring = static_cast<RecvRing*>(vmm::HeapAllocate(sizeof(RecvRing), vmm::HEAPZEROINIT));
    // Each failure frees what was taken before it, so a nullptr answer leaves nothing behind.
    if (ring == nullptr)
        return nullptr;
    ring->mutex = vmm::CreateMutex(0, 0);
    if (ring->mutex == 0) {
        vmm::HeapFree(ring, 0);
        return nullptr;
    }
    ring->base = static_cast<uint8_t*>(vmm::HeapAllocate(capacity, 0));
    if (ring->base == nullptr) {
        vmm::DestroyMutex(ring->mutex);
        vmm::HeapFree(ring, 0);
        return nullptr;
    }
    ring->end = ring->base + capacity;
    ring->read = ring->write = ring->base;
    return ring;
}

void RingDestroy(RecvRing* ring)
{
    vmm::HeapFree(ring->base, 0);
    vmm::DestroyMutex(ring->mutex);
    vmm::HeapFree(ring, 0);
}

uint32_t RingUsed(const RecvRing* ring)
{
    // Read past write means the data wraps: with capacity 10, read at 7 and write at 3, this gives
    // 3 + 3 = 6 bytes.
    if (ring->read > ring->write)
        return static_cast<uint32_t>((ring->write - ring->base) + (ring->end - ring->read));
    return static_cast<uint32_t>(ring->write - ring->read);
}

int32_t RingFree(const RecvRing* ring)
{
    // Signed so that callers can subtract room they keep aside and see a negative result.
    return static_cast<int32_t>(ring->end - ring->base) - static_cast<int32_t>(RingUsed(ring));
}

uint32_t RingEmpty(const RecvRing* ring) { return ring->read == ring->write ? 1 : 0; }

void RingLock(RecvRing* ring) { vmm::EnterMutex(ring->mutex, 1); }
void RingUnlock(RecvRing* ring) { vmm::LeaveMutex(ring->mutex); }

uint32_t RingRead(RecvRing* ring, uint8_t* destination, uint32_t max)
{
    uint32_t n = RingUsed(ring);
    if (n == 0)
        return 0;
    if (n > max)
        n = max;
    if (n == 0)
        return 0;
    if (ring->read + n < ring->end) {
        std::memcpy(destination, ring->read, n);
        ring->read += n;
    } else {
        // Also reached when read + n lands exactly on end: the second copy is then empty and read
        // goes back to base.
        auto first = static_cast<uint32_t>(ring->end - ring->read);
        std::memcpy(destination, ring->read, first);
        std::memcpy(destination + first, ring->base, n - first);
        ring->read = ring->base + (n - first);
    }
    return n;
}

int32_t RingWrite(RecvRing* ring, const uint8_t* source, uint32_t length)
{
    // More free bytes than length are required. Filling the ring completely would make write equal
    // read again and turn a full ring into an empty one.
    if (static_cast<int64_t>(RingFree(ring)) <= static_cast<int64_t>(length))
        return -1;
    if (length == 0)
        return 0;
    if (ring->write + length < ring->end) {
        std::memcpy(ring->write, source, length);
        ring->write += length;
    } else {
        auto first = static_cast<uint32_t>(ring->end - ring->write);
        std::memcpy(ring->write, source, first);
        std::memcpy(ring->base, source + first, length - first);
        ring->write = ring->base + (length - first);
    }
    return 0;
}

void RingSetPending(RecvRing* ring, uint32_t count) { ring->pending = count; }
uint32_t RingGetPending(const RecvRing* ring) { return ring->pending; }

}  // namespace kelsk
