#include <cstring>

#include "driver/driver_state.h"
#include "driver/socket.h"
#include "driver/transfer.h"
#include "platform/vmm/arena.h"
#include "platform/vmm/heap.h"
#include "platform/vmm/sync.h"

namespace kelsk {
namespace {

uint32_t SendStatusWord(TdiSocket* s)
{
    vmm::IrqGuard g;
    return (s->last_send_status << 16) + s->queued;
}

// The record at the head has been dealt with by the transport. The queue moves on; the
// answer is the record to hand to the transport next (none once the socket is being
// destroyed).
// Takes the head record r off the queue; the answer is the record behind it.
SendRecord* Unqueue(TdiSocket* s, SendRecord* r)
{
    vmm::IrqGuard g;
    s->queued -= r->length;
    s->send_head = r->next;
    if (s->queued < s->writable_mark)
        Wake(s, POLL_WRITABLE);
    return r->next;
}

SendRecord* RetireSend(TdiSocket* s, SendRecord* r, uint32_t status)
{
    vmm::IrqGuard g;
    s->last_send_status = status;
    SendRecord* next = Unqueue(s, r);
    return HasSocketMagic(s) ? next : nullptr;
}

vmm::TDI_REQUEST SendRequest(TdiSocket* s, SendRecord* r)
{
    return vmm::TDI_REQUEST{SockConnection(s), OnSendDone, r, 0};
}

// Hands r to the transport. Only a pending send keeps a hold on the socket for its completion.
uint32_t SubmitSend(TdiSocket* s, SendRecord* r)
{
    SockRetain(s);
    vmm::TDI_REQUEST req = SendRequest(s, r);
    uint32_t status = Tdi().TdiSend(&req, 0, r->length, r->descriptor);
    if (status != vmm::TDI_PENDING)
        SockRelease(s);
    return status;
}

// Hands r, now the head, to the transport. A send that the transport finishes or refuses at
// once gets no completion, so it is retired here and the next one goes.
void StartSends(TdiSocket* s, SendRecord* r)
{
    while (r != nullptr) {
        uint32_t status = SubmitSend(s, r);
        if (status == vmm::TDI_PENDING)
            return;
        SendRecord* next = RetireSend(s, r, status);
        FreeTransferRecord(r);
        r = next;
    }
}

// Whether length more bytes may join the queue. A send larger than the limit goes alone,
// once the queue is empty. Interrupts are disabled.
bool Fits(const TdiSocket* s, uint32_t length)
{
    return s->queued == 0 || uint64_t{s->queued} + length <= s->queue_limit;
}

// Takes room for length bytes in the queue; false when the caller must wait.
bool ReserveQueue(TdiSocket* s, uint32_t length)
{
    vmm::IrqGuard g;
    if (!Fits(s, length))
        return false;
    s->queued += length;
    return true;
}

// Whether length bytes fit in the queue by now. A writable socket may still lack room for a
// long send: waiting for writability alone would spin.
bool HasRoom(TdiSocket* s, uint32_t length)
{
    vmm::IrqGuard g;
    return Fits(s, length);
}

// Appends the record; true when the queue was empty, so the caller hands it to the transport.
bool Append(TdiSocket* s, SendRecord* r)
{
    vmm::IrqGuard g;
    if (s->send_head == nullptr) {
        s->send_head = r;
        return true;
    }
    SendRecord* tail = s->send_head;
    while (tail->next != nullptr)
        tail = tail->next;
    tail->next = r;
    return false;
}

}  // namespace

TransferRecord* NewTransferRecord(TdiSocket* s, uint32_t length)
{
    auto* r = static_cast<TransferRecord*>(vmm::HeapAllocate(sizeof(TransferRecord), vmm::HEAPZEROINIT));
    auto* d = static_cast<vmm::NDIS_BUFFER*>(vmm::HeapAllocate(sizeof(vmm::NDIS_BUFFER), vmm::HEAPZEROINIT));
    auto* data = static_cast<uint8_t*>(vmm::HeapAllocate(length, 0));
    if (r == nullptr || d == nullptr || data == nullptr) {
        if (data != nullptr)
            vmm::HeapFree(data, 0);
        if (d != nullptr)
            vmm::HeapFree(d, 0);
        if (r != nullptr)
            vmm::HeapFree(r, 0);
        return nullptr;
    }
    d->VirtualAddress = vmm::Ref(data);
    d->Length = length;
    *r = TransferRecord{nullptr, s, data, length, d};
    return r;
}

void FreeTransferRecord(TransferRecord* r)
{
    vmm::HeapFree(r->data, 0);
    vmm::HeapFree(r->descriptor, 0);
    vmm::HeapFree(r, 0);
}

uint32_t SockSend(vmm::VMHandle vm, vmm::ClientRegs& regs, TdiSocket* s)
{
    uint32_t length = regs.ECX;
    const uint8_t* source = MapClientBuffer(vm, regs, length);
    if (source == nullptr)
        return ERR_BAD_BUFFER;
    if (length == 0) {
        regs.ECX = SendStatusWord(s);
        return 0;
    }
    SendRecord* r = NewTransferRecord(s, length);
    if (r == nullptr)
        return ERR_NO_MEMORY;
    while (!ReserveQueue(s, length)) {
        uint32_t refusal = (SockFlags(s) & SF_NONBLOCK) ? ERR_WOULD_BLOCK : !CanWait(s) ? ERR_NO_CONNECTION : 0;
        if (refusal != 0) {
            FreeTransferRecord(r);
            return refusal;
        }
        if (!SockWait(s, POLL_WRITABLE, HasRoom, length)) {
            FreeTransferRecord(r);
            return ERR_BAD_SOCKET;
        }
    }
    std::memcpy(r->data, source, length);
    bool first = Append(s, r);
    regs.ECX = SendStatusWord(s);
    if (!first)
        return length;
    // Closed meanwhile: the record stays queued and goes with the socket.
    if (SockClosed(s))
        return ERR_BAD_SOCKET;
    uint32_t status = SubmitSend(s, r);
    if (status == vmm::TDI_PENDING)
        return length;
    // A refusal goes back to the caller and is not recorded; a send appended meanwhile still goes.
    SendRecord* next = status == vmm::TDI_SUCCESS ? RetireSend(s, r, status) : Unqueue(s, r);
    FreeTransferRecord(r);
    StartSends(s, next);
    return status == vmm::TDI_SUCCESS ? length : 0u - status;
}

void OnSendDone(void* context, uint32_t status, uint32_t)
{
    auto* r = static_cast<SendRecord*>(context);
    if (r == nullptr || r->socket == nullptr)
        return;
    TdiSocket* s = r->socket;
    SendRecord* next = RetireSend(s, r, status);
    FreeTransferRecord(r);
    StartSends(s, next);
    SockRelease(s);
}

}  // namespace kelsk
