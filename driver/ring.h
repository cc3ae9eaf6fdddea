// The receive ring: a byte ring that the transport's handlers fill and the receive calls drain,
// with the count of bytes the transport still holds. Callers hold its mutex around every use.
#pragma once
#include <cstdint>

#include "platform/vmm/sync.h"

namespace kelsk {

constexpr uint32_t kSocketRingCapacity = 61440;

struct RecvRing {
    vmm::MutexHandle mutex;
    uint32_t pending;
    uint32_t posted;  // room kept for receives still at the transport
    uint8_t* base;
    uint8_t* end;
    uint8_t* write;
    uint8_t* read;
};

RecvRing* RingCreate(uint32_t capacity);
void RingDestroy(RecvRing* ring);
uint32_t RingUsed(const RecvRing* ring);
int32_t RingFree(const RecvRing* ring);
uint32_t RingEmpty(const RecvRing* ring);
void RingLock(RecvRing* ring);
void RingUnlock(RecvRing* ring);
uint32_t RingRead(RecvRing* ring, uint8_t* destination, uint32_t max);
// 0, or -1 when fewer than length + 1 bytes are free.
int32_t RingWrite(RecvRing* ring, const uint8_t* source, uint32_t length);
void RingSetPending(RecvRing* ring, uint32_t count);
uint32_t RingGetPending(const RecvRing* ring);

}  // namespace kelsk
