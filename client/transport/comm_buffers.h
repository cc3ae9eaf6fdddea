// The CommBuffers: every request is built in sendBuf and every answer lands in
// recvBuf (both of commCapacity bytes).
#pragma once

#include "client/session/runtime_block.h"

#include <cstddef>
#include <cstdint>

namespace kel {

constexpr uint16_t kCommInitialCapacity = 8192;

// A block from the runtime's allocator, or none: 1 allocated, 0 no memory (*where empty).
int AllocBlock(size_t size, RuntimeBlock<uint8_t>* where);
// Gives the block back to the allocator, wiped (RuntimeBlock), and leaves it empty: the
// send buffer holds the hello's and the log-in's password fields.
void FreeBlock(RuntimeBlock<uint8_t>& block);

int AllocCommBuffers();  // 0, or 1 out of memory (both blocks then empty)
void FreeCommBuffers();  // frees both blocks and empties them and the capacity
// Grows both buffers to `newCapacity`, keeping their contents; the new receive buffer,
// or none (the old pair stays) when memory runs out.
uint8_t* GrowCommBuffers(uint16_t newCapacity);
// 0 when the buffers hold `needed` bytes (growing them if need be); else raises KEL 1252
// with the operation key (0: "Nofunction") and returns 1. Needs above 65535 always fail.
int EnsureCommCapacity(size_t needed, uint16_t operationKey);

}  // namespace kel
