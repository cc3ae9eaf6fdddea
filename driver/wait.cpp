/*
 * Tracks a socket's readiness and parks calling threads until it changes. Event handlers set
 * socket flags and call Wake. Wake bumps and signals the poll counter registered by SockPoll, and
 * the counter of each listed waiter whose wanted bits overlap the event. SockWait lists a waiter
 * on its own stack and sleeps on its counter until the socket closes or its ready test passes. It
 * delists the waiter before returning. The waiter list and the counters are changed only under
 * IrqGuard.
 */
#include "driver/socket.h"
#include "driver/transfer.h"
#include "platform/vmm/sync.h"

namespace kelsk {

void Wake(TdiSocket* s, uint32_t bits)
{
    vmm::IrqGuard g;
    if (s->wake != nullptr) {
        ++*s->wake;
        vmm::SignalID(s->wake);
    }
    for (SockWaiter* w = s->waiters; w != nullptr; w = w->next) {
        if (w->wanted & bits) {
            ++w->counter;
            vmm::SignalID(&w->counter);
        }
    }
}

uint32_t SockPoll(TdiSocket* s, uint32_t* wake)
{
    {
        vmm::IrqGuard g;
        s->wake = wake;
    }
    uint32_t flags = SockFlags(s);
    // Datagram sockets always report writable and nothing else, whatever their other flags.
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
    // Writable once the queued amount is at or below the mark.
    if (s->queued <= s->writable_mark)
        bits |= POLL_WRITABLE;
    return bits;
}

bool CanWait(const TdiSocket* s) { return (SockFlags(s) & (SF_STREAM | SF_CONNECTED)) == (SF_STREAM | SF_CONNECTED); }

namespace {

void Enlist(TdiSocket* s, SockWaiter* w)
{
    vmm::IrqGuard g;
    w->next = s->waiters;
    s->waiters = w;
}

void Delist(TdiSocket* s, SockWaiter* w)
{
    vmm::IrqGuard g;
    SockWaiter** at = &s->waiters;
    // w must be on the list: the walk stops only when it reaches it.
    while (*at != w)
        at = &(*at)->next;
    *at = w->next;
}

}  // namespace

bool SockWait(TdiSocket* s, uint32_t wanted, bool (*ready)(TdiSocket* s, uint32_t arg), uint32_t arg)
{
    // Listed before the first test: a wake from then on counts, so none is lost.
    SockWaiter w{0, wanted, nullptr};
    Enlist(s, &w);
    while (!SockClosed(s) && !ready(s, arg)) {
        vmm::IrqGuard g;
        // The counter is tested with interrupts guarded, so a Wake that comes after the ready test
        // leaves it nonzero and the block is skipped.
        if (w.counter == 0 && !SockClosed(s))
            vmm::BlockOnID(&w.counter, vmm::BLOCK_SVC_INTS | vmm::BLOCK_THREAD_IDLE);
        w.counter = 0;
    }
    // The counter dies with this call: no handler may reach it after the return.
    Delist(s, &w);
    return !SockClosed(s);
}

uint8_t* MapClientBuffer(vmm::VMHandle vm, const vmm::ClientRegs& regs, uint32_t length)
{
    void* flat = vmm::Map_Flat(vm, regs, 0x3C, 4);
    uint32_t limit = 0;
    if (flat == nullptr || !vmm::GetSelectorLimit(vm, regs.DS, &limit))
        return nullptr;
    // Computed in 64 bits, so a high ESI cannot wrap. Example: ESI 0xFFF0 with length 0x20 ends at
    // 0x1000F, past a limit of 0xFFFF, and gives nullptr.
    if (length != 0 && uint64_t{regs.ESI} + length - 1 > limit)
        return nullptr;
    return static_cast<uint8_t*>(flat);
}

uint32_t OnDisconnect(void*, void* connection_context, uint32_t, const void*, uint32_t, const void*, uint32_t flags)
{
    auto* s = static_cast<TdiSocket*>(connection_context);
    if (!HasSocketMagic(s))
        return 0;
    // An abortive disconnect also sets SF_ABORTED, which SockPoll reports as POLL_ABORTED.
    SockSetFlags(s, flags == vmm::TDI_DISCONNECT_ABORT ? (SF_PEER_CLOSED | SF_ABORTED) : SF_PEER_CLOSED);
    Wake(s, kWakeAll);
    return 0;
}

uint32_t OnReceiveDatagram(void*, uint32_t, const void*, uint32_t, const void*, uint32_t, uint32_t, uint32_t,
                           uint32_t* taken, const uint8_t*)
{
    *taken = 0;
    // Every datagram is refused with nothing taken.
    return kDatagramRefused;
}

}  // namespace kelsk
