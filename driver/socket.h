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

// One blocked call's wake-up: the counter it blocks under and the readiness bits whose events
// concern it. It lives on the call's stack and is listed in the socket while the call waits.
struct SockWaiter {
    uint32_t counter;
    uint32_t wanted;
    SockWaiter* next;
};

// Fields marked (irq) change only with interrupts disabled; magic and flags are read and
// changed atomically; the ring guards itself.
struct TdiSocket {
    uint32_t magic;
    uint32_t flags;
    AddressRef* address;
    uint32_t connection;  // read and taken atomically: a close may take it during a call
    RecvRing* ring;
    TransferRecord* send_head;  // (irq)
    uint32_t last_send_status;  // (irq)
    uint32_t queued;            // (irq)
    uint32_t queue_limit;
    uint32_t writable_mark;
    uint32_t* wake;       // (irq) the counter a poll through the slot's entry left
    SockWaiter* waiters;  // (irq) the calls blocked on the socket
    uint32_t refs;        // (irq) the slot's hold, one per call in progress, one per request at the transport
    uint32_t connecting;  // (irq) a connect is in progress
};

bool HasSocketMagic(const void* object);
// A closed socket has lost its magic; calls still in it only finish.
inline bool SockClosed(const TdiSocket* s) { return !HasSocketMagic(s); }
uint32_t SockConnection(const TdiSocket* s);
uint32_t SockFlags(const TdiSocket* s);
void SockSetFlags(TdiSocket* s, uint32_t bits);
void SockClearFlags(TdiSocket* s, uint32_t bits);

TdiSocket* SockAlloc();
void SockRetain(TdiSocket* s);
// Drops a hold; the last one frees the socket, its ring and any sends that never left.
void SockRelease(TdiSocket* s);
// Ends the socket once: closes its connection and address objects, wakes every call blocked
// in it and drops the slot's hold. False when it had been ended before.
bool SockDestroy(TdiSocket* s);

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
// Blocks the calling thread until ready(s, arg) holds, waking on the events of the wanted
// readiness bits; false when the socket was closed meanwhile.
bool SockWait(TdiSocket* s, uint32_t wanted, bool (*ready)(TdiSocket* s, uint32_t arg), uint32_t arg);
// The socket's SlotOps.
extern const SlotOps kSocketOps;

constexpr uint32_t POLL_READABLE = 1;
constexpr uint32_t POLL_WRITABLE = 2;
constexpr uint32_t POLL_ABORTED = 4;

}  // namespace kelsk
