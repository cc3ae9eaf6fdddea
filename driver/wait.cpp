#include "driver/socket.h"
#include "driver/transfer.h"
#include "platform/vmm/sync.h"

namespace kelsk {

void Wake(TdiSocket* s)
{
    vmm::IrqGuard g;
    if (s->wake == nullptr)
        return;
    ++*s->wake;
    vmm::SignalID(s->wake);
}

uint32_t SockPoll(TdiSocket* s, uint32_t* wake)
{
    {
        vmm::IrqGuard g;
        s->wake = wake;
    }
    uint32_t flags = SockFlags(s);
    if (flags & SF_DGRAM)
        return POLL_WRITABLE;
    if (!(flags & SF_CONNECTED))
        return 0;
    uint32_t bits = 0;
    RingLock(s->ring);
    if (!RingEmpty(s->ring))
        bits |= POLL_READABLE;
    RingUnlock(s->ring);
    if (flags & SF_PEER_CLOSED)
        bits |= POLL_READABLE;
    if (flags & SF_ABORTED)
        bits |= POLL_ABORTED;
    vmm::IrqGuard g;
    if (s->queued <= s->writable_mark)
        bits |= POLL_WRITABLE;
    return bits;
}

bool CanWait(const TdiSocket* s) { return (SockFlags(s) & (SF_STREAM | SF_CONNECTED)) == (SF_STREAM | SF_CONNECTED); }

void SockWait(TdiSocket* s, uint32_t wanted)
{
    // One counter for the whole call: the socket may name it until the final poll below.
    uint32_t counter = 0;
    for (;;) {
        {
            vmm::IrqGuard g;
            counter = 0;
        }
        if (SockPoll(s, &counter) & wanted)
            break;
        // A wake between the poll and this test has already counted: no block then.
        vmm::IrqGuard g;
        if (counter == 0)
            vmm::BlockOnID(&counter, vmm::BLOCK_SVC_INTS | vmm::BLOCK_THREAD_IDLE);
    }
    // The counter dies with this call: no handler may reach it after the return.
    SockPoll(s, nullptr);
}

uint8_t* MapClientBuffer(vmm::VMHandle vm, const vmm::ClientRegs& regs, uint32_t length)
{
    void* flat = vmm::Map_Flat(vm, regs, 0x3C, 4);
    uint32_t limit = 0;
    if (flat == nullptr || !vmm::GetSelectorLimit(vm, regs.DS, &limit))
        return nullptr;
    if (length != 0 && uint64_t{regs.ESI} + length - 1 > limit)
        return nullptr;
    return static_cast<uint8_t*>(flat);
}

uint32_t OnDisconnect(void*, void* connection_context, uint32_t, const void*, uint32_t, const void*, uint32_t flags)
{
    auto* s = static_cast<TdiSocket*>(connection_context);
    if (!HasSocketMagic(s))
        return 0;
    SockSetFlags(s, flags == vmm::TDI_DISCONNECT_ABORT ? (SF_PEER_CLOSED | SF_ABORTED) : SF_PEER_CLOSED);
    Wake(s);
    return 0;
}

uint32_t OnReceiveDatagram(void*, uint32_t, const void*, uint32_t, const void*, uint32_t, uint32_t, uint32_t,
                           uint32_t* taken, const uint8_t*)
{
    *taken = 0;
    return kDatagramRefused;
}

}  // namespace kelsk
