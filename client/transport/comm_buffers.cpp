#include "client/transport/comm_buffers.h"

#include "client/errors/raise.h"
#include "client/session/session_state.h"
#include "platform/runtime/memory.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

#include <cstring>

namespace kel {

namespace {

void FreeAndEmpty(uint8_t*& block)
{
    FreeBlock(block);
    block = nullptr;
}

}  // namespace

int AllocBlock(size_t size, uint8_t** where)
{
    *where = static_cast<uint8_t*>(rt::allocateOrNull(size));
    return *where ? 1 : 0;
}

void FreeBlock(void* block) { rt::release(block); }

void FreeCommBuffers()
{
    auto& c = Session().comm;
    FreeAndEmpty(c.recvBuf);
    FreeAndEmpty(c.sendBuf);
    FreeAndEmpty(c.sideBuf);
    c.commCapacity = 0;
    c.sideCapacity = 0;
}

int AllocCommBuffers()
{
    auto& c = Session().comm;
    FreeCommBuffers();
    if (!AllocBlock(kCommInitialCapacity, &c.recvBuf) || !AllocBlock(kCommInitialCapacity, &c.sendBuf) ||
        !AllocBlock(kSideCapacity, &c.sideBuf)) {
        FreeCommBuffers();
        return 1;
    }
    c.commCapacity = kCommInitialCapacity;
    c.sideCapacity = kSideCapacity;
    return 0;
}

uint8_t* GrowCommBuffers(uint16_t newCapacity)
{
    auto& c = Session().comm;
    if (newCapacity <= c.commCapacity)
        return c.recvBuf;
    uint8_t* recv = nullptr;
    uint8_t* send = nullptr;
    if (!AllocBlock(newCapacity, &recv) || !AllocBlock(newCapacity, &send)) {
        FreeBlock(recv);
        return nullptr;
    }
    if (c.commCapacity) {
        std::memcpy(recv, c.recvBuf, c.commCapacity);
        std::memcpy(send, c.sendBuf, c.commCapacity);
    }
    FreeBlock(c.recvBuf);
    FreeBlock(c.sendBuf);
    c.recvBuf = recv;
    c.sendBuf = send;
    c.commCapacity = newCapacity;
    return recv;
}

int EnsureCommCapacity(size_t needed, uint16_t operationKey)
{
    if (Session().comm.commCapacity >= needed)
        return 0;
    if (needed <= kMaxFrameLength && GrowCommBuffers(uint16_t(needed)))
        return 0;
    RaiseClientError(nullptr, ErrorKind::KEL, SubCode::OutOfMemory,
                     operationKey ? operationKey : uint16_t(TextKey::Nofunction),
                     TextKey::UnableToExtendCommunicationBuffer);
    return 1;
}

}  // namespace kel
