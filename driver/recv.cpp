#include <algorithm>

#include "driver/driver_state.h"
#include "driver/socket.h"
#include "driver/transfer.h"

namespace kelsk {
namespace {

// Puts the got bytes of a receive for want into the ring and counts the rest as still held by
// the transport. The post never asks for more than the ring can take. The ring is locked.
void TakeReceived(RecvRing* ring, const RecvRecord* r, uint32_t want, uint32_t got)
{
    RingWrite(ring, r->data, got);
    // Once the peer has closed, a receive that brings nothing ends what the transport held:
    // asking for it again would go on for ever and end of stream would never come.
    if (got == 0 && (SockFlags(r->socket) & SF_PEER_CLOSED))
        return;
    RingSetPending(ring, RingGetPending(ring) + (want - got));
}

// Of the bytes the transport holds, those a receive may ask for now: no more than the ring
// can take beside the receives still at the transport. The ring is locked.
uint32_t Postable(const RecvRing* ring)
{
    int32_t room = RingFree(ring) - 1 - static_cast<int32_t>(ring->posted);
    return std::min<uint32_t>(RingGetPending(ring), room > 0 ? static_cast<uint32_t>(room) : 0);
}

// End of stream: the peer has closed and the transport holds nothing more, at hand or in a
// receive. The ring is locked.
bool AtEnd(const TdiSocket* s)
{
    const RecvRing* ring = s->ring;
    return (SockFlags(s) & SF_PEER_CLOSED) && RingEmpty(ring) && RingGetPending(ring) == 0 && ring->posted == 0;
}

enum class Posted {
    kNothing,
    kDone,
    kPending,
    kFailed,
    kNoMemory
};

// Asks the transport for bytes it holds for the socket (the pending count), no more than the
// ring can take. The ring is locked.
Posted PostReceive(TdiSocket* s)
{
    RecvRing* ring = s->ring;
    uint32_t want = Postable(ring);
    uint32_t connection = SockConnection(s);
    if (want == 0 || connection == 0)
        return Posted::kNothing;
    RecvRecord* r = NewTransferRecord(s, want);
    if (r == nullptr)
        return Posted::kNoMemory;
    RingSetPending(ring, RingGetPending(ring) - want);
    SockRetain(s);
    vmm::TDI_REQUEST req{connection, OnReceiveDone, r, 0};
    uint32_t length = want;
    uint32_t status = Tdi().TdiReceive(&req, nullptr, &length, r->descriptor);
    if (status == vmm::TDI_PENDING) {
        ring->posted += want;
        return Posted::kPending;
    }
    TakeReceived(ring, r, want, status == vmm::TDI_SUCCESS ? std::min(length, want) : 0);
    FreeTransferRecord(r);
    SockRelease(s);
    return status == vmm::TDI_SUCCESS ? Posted::kDone : Posted::kFailed;
}

struct ReadResult {
    uint32_t got;
    bool end;  // nothing read and nothing more to come
    bool no_memory;
};

// Reads what the ring holds, fetching pending bytes first when it is empty.
ReadResult ReadOnce(TdiSocket* s, uint8_t* destination, uint32_t max)
{
    RecvRing* ring = s->ring;
    ReadResult r{0, false, false};
    RingLock(ring);
    r.got = RingRead(ring, destination, max);
    if (r.got == 0 && RingGetPending(ring) != 0) {
        switch (PostReceive(s)) {
        case Posted::kDone: r.got = RingRead(ring, destination, max); break;
        case Posted::kNoMemory: r.no_memory = true; break;
        default: break;
        }
    }
    r.end = r.got == 0 && AtEnd(s);
    RingUnlock(ring);
    return r;
}

// Whether a blocked receive has something to do: bytes to read, bytes to ask the transport
// for (again, after a receive failed), or end of stream to answer.
bool RecvReady(TdiSocket* s, uint32_t)
{
    RecvRing* ring = s->ring;
    RingLock(ring);
    bool ready = !RingEmpty(ring) || Postable(ring) != 0 || AtEnd(s);
    RingUnlock(ring);
    return ready;
}

}  // namespace

uint32_t SockRecv(vmm::VMHandle vm, vmm::ClientRegs& regs, TdiSocket* s)
{
    uint32_t max = regs.ECX;
    uint8_t* destination = MapClientBuffer(vm, regs, max);
    if (destination == nullptr)
        return ERR_BAD_BUFFER;
    if (SockFlags(s) & SF_NONBLOCK) {
        ReadResult r = ReadOnce(s, destination, max);
        if (r.no_memory)
            return ERR_NO_MEMORY;
        if (r.got != 0 || r.end) {
            regs.ECX = r.got;
            return r.got;
        }
        return ERR_WOULD_BLOCK;
    }
    // With no room asked for there is nothing to wait for: the answer is 0 at once.
    ReadResult r{0, false, false};
    while (max != 0) {
        r = ReadOnce(s, destination, max);
        if (r.no_memory)
            return ERR_NO_MEMORY;
        if (r.got != 0 || r.end)
            break;
        if (!CanWait(s))
            return ERR_NO_CONNECTION;
        if (!SockWait(s, POLL_READABLE, RecvReady, 0))
            return ERR_BAD_SOCKET;
    }
    regs.ECX = r.got;
    return r.got;
}

uint32_t OnReceive(void*, void* connection_context, uint32_t, uint32_t indicated, uint32_t available, uint32_t* taken,
                   const uint8_t* data)
{
    auto* s = static_cast<TdiSocket*>(connection_context);
    *taken = 0;
    if (!HasSocketMagic(s) || s->ring == nullptr)
        return kReceiveRefused;
    RecvRing* ring = s->ring;
    RingLock(ring);
    uint32_t take = indicated;
    int32_t room = RingFree(ring) - static_cast<int32_t>(ring->posted);
    if (static_cast<int64_t>(room) <= static_cast<int64_t>(indicated))
        take = room > 1 ? static_cast<uint32_t>(room - 1) : 0;
    RingWrite(ring, data, take);
    *taken = take;
    // Whatever the transport still holds, the indicated bytes left behind included, is fetched
    // later by a posted receive.
    if (available > take)
        RingSetPending(ring, available - take);
    RingUnlock(ring);
    Wake(s, POLL_READABLE);
    return 0;
}

void OnReceiveDone(void* context, uint32_t status, uint32_t count)
{
    auto* r = static_cast<RecvRecord*>(context);
    if (r == nullptr || r->socket == nullptr)
        return;
    TdiSocket* s = r->socket;
    RingLock(s->ring);
    s->ring->posted -= r->length;
    TakeReceived(s->ring, r, r->length, status == vmm::TDI_SUCCESS ? std::min(count, r->length) : 0);
    FreeTransferRecord(r);
    RingUnlock(s->ring);
    Wake(s, POLL_READABLE);
    SockRelease(s);
}

}  // namespace kelsk
