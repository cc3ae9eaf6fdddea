#include "client/transport/comm_buffers.h"

#include "client/errors/raise.h"
#include "client/session/session_state.h"
#include "wire/errors.h"
#include "wire/frame.h"

#include <cstring>

namespace kel {

namespace {

constexpr uint16_t kNoFunctionKey = 397;   // "Nofunction"
constexpr uint16_t kExtendBufferKey = 99;  // "Unable to extend communication buffer"

}  // namespace

void FreeCommBuffers()
{
    auto& c = Session().comm;
    c.recvBuf.reset();
    c.sendBuf.reset();
    c.sideBuf.reset();
    c.commCapacity = 0;
    c.sideCapacity = 0;
}

int AllocCommBuffers()
{
    auto& c = Session().comm;
    FreeCommBuffers();
    c.recvBuf = RuntimeBlock<uint8_t>::AllocateOrNull(kCommInitialCapacity);
    c.sendBuf = RuntimeBlock<uint8_t>::AllocateOrNull(kCommInitialCapacity);
    c.sideBuf = RuntimeBlock<uint8_t>::AllocateOrNull(kSideCapacity);
    if (!c.recvBuf || !c.sendBuf || !c.sideBuf) {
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
        return c.recvBuf.get();
    auto recv = RuntimeBlock<uint8_t>::AllocateOrNull(newCapacity);
    auto send = RuntimeBlock<uint8_t>::AllocateOrNull(newCapacity);
    if (!recv || !send)
        return nullptr;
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
    if (needed <= kMaxFrameLength && GrowCommBuffers(uint16_t(needed)))
        return 0;
    RaiseClientError(nullptr, ErrorKind::KEL, 1252, operationKey ? operationKey : kNoFunctionKey, kExtendBufferKey);
    return 1;
}

}  // namespace kel
