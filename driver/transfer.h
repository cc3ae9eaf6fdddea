// Moving bytes through a stream socket: send and receive records, the transport's event
// handlers and completions, waking a waiting call, the caller's buffer.
#pragma once
#include <cstdint>

#include "driver/socket.h"
#include "platform/vmm/tdi.h"

namespace kelsk {

// One send or one posted receive: its bytes (a private copy, or the buffer to receive into)
// and the descriptor that hands them to the transport.
struct TransferRecord {
    TransferRecord* next;  // the following send in the queue; none for receives
    TdiSocket* socket;
    uint8_t* data;
    uint32_t length;
    vmm::NDIS_BUFFER* descriptor;
};
using SendRecord = TransferRecord;
using RecvRecord = TransferRecord;

// A record with a zero-filled descriptor over length bytes (not zero-filled); nullptr, with
// nothing left behind, when any of the three allocations fails.
TransferRecord* NewTransferRecord(TdiSocket* s, uint32_t length);
void FreeTransferRecord(TransferRecord* r);

// The flat address of length bytes at the caller's DS:ESI, or nullptr when the selector is
// unknown or the bytes reach past its segment.
uint8_t* MapClientBuffer(vmm::VMHandle vm, const vmm::ClientRegs& regs, uint32_t length);

// Wakes every call blocked on the socket that waits for one of bits, and the counter a poll
// left. Takes the interrupt lock itself.
void Wake(TdiSocket* s, uint32_t bits);
constexpr uint32_t kWakeAll = POLL_READABLE | POLL_WRITABLE | POLL_ABORTED;

uint32_t OnReceive(void* event_context, void* connection_context, uint32_t flags, uint32_t indicated,
                   uint32_t available, uint32_t* taken, const uint8_t* data);
uint32_t OnDisconnect(void* event_context, void* connection_context, uint32_t data_length, const void* data,
                      uint32_t info_length, const void* info, uint32_t flags);
uint32_t OnReceiveDatagram(void* event_context, uint32_t address_length, const void* address, uint32_t options_length,
                           const void* options, uint32_t flags, uint32_t indicated, uint32_t available, uint32_t* taken,
                           const uint8_t* data);
void OnSendDone(void* context, uint32_t status, uint32_t count);
void OnReceiveDone(void* context, uint32_t status, uint32_t count);

constexpr uint32_t kReceiveRefused = 23;
constexpr uint32_t kDatagramRefused = 24;

}  // namespace kelsk
