#include "driver/socket.h"

#include <utility>

#include "driver/socket_table.h"
#include "driver/transfer.h"
#include "platform/vmm/heap.h"
#include "platform/vmm/sync.h"

namespace kelsk {

const SlotOps kSocketOps = {
    [](void* object, uint32_t* wake) { return SockPoll(static_cast<TdiSocket*>(object), wake); },
    SockCloseEntry,
};

bool HasSocketMagic(const void* object)
{
    return object != nullptr && __atomic_load_n(static_cast<const uint32_t*>(object), __ATOMIC_ACQUIRE) == SOCKET_MAGIC;
}

uint32_t SockFlags(const TdiSocket* s) { return __atomic_load_n(&s->flags, __ATOMIC_ACQUIRE); }
void SockSetFlags(TdiSocket* s, uint32_t bits) { __atomic_fetch_or(&s->flags, bits, __ATOMIC_ACQ_REL); }
void SockClearFlags(TdiSocket* s, uint32_t bits) { __atomic_fetch_and(&s->flags, ~bits, __ATOMIC_ACQ_REL); }
uint32_t SockConnection(const TdiSocket* s) { return __atomic_load_n(&s->connection, __ATOMIC_ACQUIRE); }

TdiSocket* SockAlloc()
{
    auto* s = static_cast<TdiSocket*>(vmm::HeapAllocate(sizeof(TdiSocket), vmm::HEAPZEROINIT));
    if (s == nullptr)
        return nullptr;
    s->refs = 1;
    __atomic_store_n(&s->magic, SOCKET_MAGIC, __ATOMIC_RELEASE);
    return s;
}

void SockRetain(TdiSocket* s)
{
    vmm::IrqGuard g;
    ++s->refs;
}

void SockRelease(TdiSocket* s)
{
    bool last;
    {
        vmm::IrqGuard g;
        last = --s->refs == 0;
    }
    if (!last)
        return;
    for (TransferRecord* r = s->send_head; r != nullptr;) {
        TransferRecord* next = r->next;
        FreeTransferRecord(r);
        r = next;
    }
    if (s->ring != nullptr)
        RingDestroy(s->ring);
    vmm::HeapFree(s, 0);
}

bool SockDestroy(TdiSocket* s)
{
    // From here on the handlers leave the socket alone; its memory stays until the transport
    // has finished every request that names it and every call in it has returned.
    if (__atomic_exchange_n(&s->magic, 0u, __ATOMIC_ACQ_REL) != SOCKET_MAGIC)
        return false;
    // Taken with interrupts disabled: a connect still in progress publishes what it opens the
    // same way, or closes it itself once it finds the socket closed.
    uint32_t connection;
    AddressRef* address;
    {
        vmm::IrqGuard g;
        connection = __atomic_exchange_n(&s->connection, 0u, __ATOMIC_ACQ_REL);
        address = std::exchange(s->address, nullptr);
    }
    if (connection != 0)
        CloseConnectionOf(s, connection);
    if (address != nullptr)
        AddressRefRelease(address, s);
    // Blocked calls find the socket closed and return.
    Wake(s, kWakeAll);
    SockRelease(s);
    return true;
}

uint32_t SockCreate(vmm::VMHandle vm, vmm::ClientRegs& regs)
{
    uint32_t protocol = regs.EBX;
    if (protocol != 17 && protocol != 6)
        return ERR_BAD_ARGUMENT;
    TdiSocket* s = SockAlloc();
    if (s == nullptr)
        return ERR_NO_MEMORY;
    s->ring = RingCreate(kSocketRingCapacity);
    if (s->ring == nullptr) {
        SockDestroy(s);
        return ERR_NO_MEMORY;
    }
    s->flags = protocol == 17 ? (SF_DGRAM | SF_NONBLOCK) : SF_STREAM;
    s->queue_limit = kQueueLimit;
    s->writable_mark = kWritableMark;
    uint32_t status = SlotRegister(vm, regs.EDI, &kSocketOps, s);
    if (status != 0)
        SockDestroy(s);
    return status;
}

uint32_t SockNonBlockOption(vmm::VMHandle, vmm::ClientRegs& regs, TdiSocket* s)
{
    switch (regs.ECX) {
    case 0: regs.EDX = (SockFlags(s) & SF_NONBLOCK) ? 1 : 0; return 0;
    case 1:
        if (regs.EDX != 0)
            SockSetFlags(s, SF_NONBLOCK);
        else
            SockClearFlags(s, SF_NONBLOCK);
        return 0;
    default: return ERR_BAD_ARGUMENT;
    }
}

// Another close of the same socket may have come first, and a new socket may stand in the
// slot since: only the socket this call holds leaves the slot, and only the close that ends it
// answers 0.
uint32_t SockClose(vmm::VMHandle vm, vmm::ClientRegs& regs, TdiSocket* s)
{
    SlotUnregisterObject(vm, regs.EDI, s);
    return SockDestroy(s) ? 0 : ERR_BAD_SOCKET;
}

void SockCloseEntry(void* object)
{
    if (HasSocketMagic(object))
        SockDestroy(static_cast<TdiSocket*>(object));
}

}  // namespace kelsk
