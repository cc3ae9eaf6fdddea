// Plumbing shared by the socket set-up calls: request waits, transport addresses, the
// address holder.
#pragma once
#include <cstdint>

#include "platform/vmm/sync.h"
#include "platform/vmm/tdi.h"

namespace kelsk {

struct TdiSocket;

// One call's wait for one transport request.
struct RequestWait {
    vmm::SemaphoreHandle semaphore;
    uint32_t status;
};

RequestWait* RequestWaitCreate();
void RequestWaitDestroy(RequestWait* wait);
// The final status of a request whose entry answered `answer`: a pending request is waited for.
uint32_t RequestWaitFor(RequestWait* wait, uint32_t answer);
// A request record that reports to wait (nullptr: to nobody).
vmm::TDI_REQUEST WaitedRequest(uint32_t handle, RequestWait* wait);
void OnRequestDone(void* context, uint32_t status, uint32_t count);
// Completion of the socket's close requests: gives back the reference each one holds.
void OnCloseDone(void* context, uint32_t status, uint32_t count);

// A 22-byte transport address with one IP entry; port and address as the caller gives them.
uint8_t* MakeIpAddress(uint32_t ipv4, uint16_t port);
struct IpAddress {
    uint16_t port;
    uint32_t ipv4;
};
IpAddress ParseIpAddress(const uint8_t* transport_address);

// The socket's hold on its address object.
struct AddressRef {
    int32_t count;
    uint32_t handle;
};

AddressRef* AddressRefCreate();
// Drops one hold; the last one closes the address object on behalf of socket.
void AddressRefRelease(AddressRef* ref, TdiSocket* socket);

// Closes a connection object of the socket without waiting.
void CloseConnectionOf(TdiSocket* socket, uint32_t connection);

}  // namespace kelsk
