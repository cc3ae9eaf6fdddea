/*
 * Keeps one send block and one receive block of equal capacity in the session's comm state, grows
 * both together and copies their old contents, so a request being built and an answer already read
 * survive growth. Poisoned receive bytes are unpoisoned before the block is copied or freed.
 */
#include "client/transport/comm_buffers.h"

#include "client/errors/raise.h"
#include "client/session/session_state.h"
#include "client/transport/receive_poison.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

#include <cstring>

namespace kel {

int AllocBlock(size_t size, RuntimeBlock<uint8_t>* where)
{
    *where = RuntimeBlock<uint8_t>::AllocateOrNull(size);
    return *where ? 1 : 0;
}

void FreeBlock(RuntimeBlock<uint8_t>& block) { block.reset(); }

void FreeCommBuffers()
{
    auto& c = Session().comm;
    // The unpoisoning comes before the free so that the allocator may touch every byte.
    UnpoisonReceiveBuffer(c.recvBuf.get(), c.commCapacity);
    FreeBlock(c.recvBuf);
    FreeBlock(c.sendBuf);
    c.commCapacity = 0;
}

int AllocCommBuffers()
{
    auto& c = Session().comm;
    // Freeing first makes a repeated call start from an empty pair.
    FreeCommBuffers();
    // If the second block fails, the first is freed too, so no half pair is left.
    if (!AllocBlock(kCommInitialCapacity, &c.recvBuf) || !AllocBlock(kCommInitialCapacity, &c.sendBuf)) {
        FreeCommBuffers();
        return 1;
    }
    c.commCapacity = kCommInitialCapacity;
    return 0;
}

uint8_t* GrowCommBuffers(uint16_t newCapacity)
{
    auto& c = Session().comm;
    // The buffers never shrink; a smaller or equal request returns the current receive buffer.
    if (newCapacity <= c.commCapacity)
        return c.recvBuf.get();
    RuntimeBlock<uint8_t> recv, send;
    // Both new blocks are made before the old pair is touched, so a failure leaves the old pair as
    // it was.
    if (!AllocBlock(newCapacity, &recv) || !AllocBlock(newCapacity, &send))
        return nullptr;
    UnpoisonReceiveBuffer(c.recvBuf.get(), c.commCapacity);
    if (c.commCapacity) {
        std::memcpy(recv.get(), c.recvBuf.get(), c.commCapacity);
        std::memcpy(send.get(), c.sendBuf.get(), c.commCapacity);
    }
    c.recvBuf = std::move(recv);  // the old blocks go back wiped
    c.sendBuf = std::move(send);
    c.commCapacity = newCapacity;
    return c.recvBuf.get();
}

int EnsureCommCapacity(size_t needed, uint16_t operationKey)
{
    if (Session().comm.commCapacity >= needed)
        return 0;
    // The bound is checked before the cast, so needed is never cut to 16 bits.
    if (needed <= kMaxFrameLength && GrowCommBuffers(uint16_t(needed)))
        return 0;
    RaiseClientError(nullptr, ErrorKind::KEL, SubCode::OutOfMemory,
                     operationKey ? operationKey : uint16_t(TextKey::Nofunction),
                     TextKey::UnableToExtendCommunicationBuffer);
    return 1;
}

}  // namespace kel
