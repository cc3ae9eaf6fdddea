// A socket: one endpoint over the transport, held in a slot of its machine's table.
#pragma once
#include <cstdint>

#include "driver/kelsk.h"
#include "driver/ring.h"
#include "driver/transport.h"
#include "platform/vmm/client_regs.h"
#include "platform/vmm/tdi.h"
#include "platform/vmm/vm.h"

namespace kelsk {

constexpr uint32_t SOCKET_MAGIC = 0xBEEFADE0;

constexpr uint32_t SF_STREAM = 0x1;
constexpr uint32_t SF_DGRAM = 0x2;
constexpr uint32_t SF_BOUND = 0x100;
constexpr uint32_t SF_NONBLOCK = 0x200;
constexpr uint32_t SF_CONNECTED = 0x400;
constexpr uint32_t SF_PEER_CLOSED = 0x2000;
constexpr uint32_t SF_ABORTED = 0x4000;

constexpr uint32_t kQueueLimit = 5000;
constexpr uint32_t kWritableMark = 1024;

struct TransferRecord;

// Fields marked (irq) change only with interrupts disabled; magic and flags are read and
// changed atomically; the ring guards itself.
struct TdiSocket {
    uint32_t magic;
    uint32_t flags;
    AddressRef* address;
    uint32_t connection;
    RecvRing* ring;
    TransferRecord* send_head;  // (irq)
    uint32_t last_send_status;  // (irq)
    uint32_t queued;            // (irq)
    uint32_t queue_limit;
    uint32_t writable_mark;
    uint32_t* wake;  // (irq) counter of the call waiting on the socket
    uint32_t refs;   // (irq) the slot's hold plus one per request at the transport
};

bool HasSocketMagic(const void* object);
uint32_t SockFlags(const TdiSocket* s);
void SockSetFlags(TdiSocket* s, uint32_t bits);
void SockClearFlags(TdiSocket* s, uint32_t bits);

TdiSocket* SockAlloc();
void SockRetain(TdiSocket* s);
// Drops a hold; the last one frees the socket, its ring and any sends that never left.
void SockRelease(TdiSocket* s);
// Ends the socket: closes its connection and address objects and drops the slot's hold.
void SockDestroy(TdiSocket* s);

uint32_t SockCreate(vmm::VMHandle vm, vmm::ClientRegs& regs);
uint32_t SockNonBlockOption(vmm::VMHandle vm, vmm::ClientRegs& regs, TdiSocket* s);
uint32_t SockClose(vmm::VMHandle vm, vmm::ClientRegs& regs, TdiSocket* s);
uint32_t SockConnect(vmm::VMHandle vm, vmm::ClientRegs& regs, TdiSocket* s);
uint32_t SockGetName(vmm::VMHandle vm, vmm::ClientRegs& regs, TdiSocket* s);
void SockCloseEntry(void* object);

uint32_t SockSend(vmm::VMHandle vm, vmm::ClientRegs& regs, TdiSocket* s);
uint32_t SockRecv(vmm::VMHandle vm, vmm::ClientRegs& regs, TdiSocket* s);
uint32_t SockPoll(TdiSocket* s, uint32_t* wake);
// Only a connected stream socket is ever woken: a blocking call on any other would wait for ever.
bool CanWait(const TdiSocket* s);
void SockWait(TdiSocket* s, uint32_t wanted);
// The socket's SlotOps.
extern const SlotOps kSocketOps;

constexpr uint32_t POLL_READABLE = 1;
constexpr uint32_t POLL_WRITABLE = 2;
constexpr uint32_t POLL_ABORTED = 4;

}  // namespace kelsk
