/*
 * Connects TDI stream sockets and reports the local address to protected-mode callers. SockConnect
 * claims the socket's single connect and binds an address first if needed. SockOpenAddress opens
 * that address object and installs its handlers. The connect then opens a connection object,
 * associates it with the address and publishes it in the socket before waiting on the transport.
 * Any wait may overlap a close from another thread, so socket state is checked and changed under
 * IrqGuard, and objects opened for a closed socket are closed again. ConnectParts frees the
 * buffers and drops the claim on every return, and SockGetName queries the address object into one
 * heap block.
 */
#include <cstring>

#include "driver/driver_state.h"
#include "driver/socket.h"
#include "driver/transfer.h"
#include "platform/vmm/arena.h"
#include "platform/vmm/heap.h"
#include "platform/vmm/sync.h"

namespace kelsk {
namespace {

// The block holds a buffer descriptor in its first 20 bytes, leaving 213 bytes for the queried
// data.
constexpr uint32_t kAddressInfoSize = 233;
constexpr uint32_t kAddressInfoData = 20;  // the descriptor comes first
constexpr uint32_t kAddressInfoCapacity = kAddressInfoSize - kAddressInfoData;

uint32_t SockOpenAddress(TdiSocket* s, const uint8_t* local)
{
    RequestWait* wait = RequestWaitCreate();
    AddressRef* ref = AddressRefCreate();
    // If only one of the two allocations succeeded, it is freed before failing.
    if (wait == nullptr || ref == nullptr) {
        if (wait != nullptr)
            RequestWaitDestroy(wait);
        if (ref != nullptr)
            vmm::HeapFree(ref, 0);
        return ERR_NO_MEMORY;
    }
    vmm::TDI_REQUEST req = WaitedRequest(0, wait);
    const uint16_t reuse = 1;
    // Stream sockets open the address for TCP (6) and all others for UDP (17).
    uint32_t protocol = (SockFlags(s) & SF_STREAM) ? 6 : 17;
    uint32_t status = RequestWaitFor(wait, Tdi().TdiOpenAddress(&req, local, protocol, &reuse));
    if (status != 0) {
        RequestWaitDestroy(wait);
        vmm::HeapFree(ref, 0);
        return status;
    }
    ref->handle = req.Handle;
    uint32_t h = ref->handle;
    // Each handler is set only if the previous one succeeded. The datagram and disconnect handlers
    // get the socket as context, the receive handler gets null.
    status = Tdi().TdiSetEvent(h, vmm::TDI_EVENT_RECEIVE_DATAGRAM,
                               reinterpret_cast<vmm::TdiEventHandler>(OnReceiveDatagram), s);
    if (status == 0)
        status =
            Tdi().TdiSetEvent(h, vmm::TDI_EVENT_RECEIVE, reinterpret_cast<vmm::TdiEventHandler>(OnReceive), nullptr);
    if (status == 0)
        status =
            Tdi().TdiSetEvent(h, vmm::TDI_EVENT_DISCONNECT, reinterpret_cast<vmm::TdiEventHandler>(OnDisconnect), s);
    RequestWaitDestroy(wait);
    // An address missing a handler would never deliver: the socket stays unbound. One opened
    // for a socket closed during the wait is closed again.
    bool closed = false;
    if (status == 0) {
        // The closed check and the binding happen under one guard, so a close cannot land between
        // them.
        vmm::IrqGuard g;
        closed = SockClosed(s);
        if (!closed) {
            s->address = ref;
            SockSetFlags(s, SF_BOUND);
        }
    }
    if (status != 0 || closed)
        AddressRefRelease(ref, s);
    // A socket closed during the wait answers ERR_BAD_SOCKET even when every transport call
    // succeeded.
    return closed ? ERR_BAD_SOCKET : status;
}

// The handle of the socket's address object; 0 once a close has taken the object.
uint32_t AddressHandleOf(TdiSocket* s)
{
    vmm::IrqGuard g;
    return s->address == nullptr ? 0 : s->address->handle;
}

// Stores the connection in the socket unless a close came first; false then.
bool PublishConnection(TdiSocket* s, uint32_t connection)
{
    vmm::IrqGuard g;
    if (SockClosed(s))
        return false;
    // Release order makes the connection visible only after it was fully opened and associated.
    __atomic_store_n(&s->connection, connection, __ATOMIC_RELEASE);
    return true;
}

// The new connection object, associated with the address; 0 when that fails.
uint32_t OpenConnection(uint32_t address_handle, TdiSocket* s)
{
    RequestWait* wait = RequestWaitCreate();
    if (wait == nullptr)
        return 0;
    vmm::TDI_REQUEST open = WaitedRequest(0, wait);
    if (RequestWaitFor(wait, Tdi().TdiOpenConnection(&open, s)) != 0) {
        RequestWaitDestroy(wait);
        return 0;
    }
    uint32_t connection = open.Handle;
    vmm::TDI_REQUEST assoc = WaitedRequest(connection, wait);
    // If association fails, the connection just opened is closed again, so the caller sees only 0.
    if (RequestWaitFor(wait, Tdi().TdiAssociateAddress(&assoc, address_handle)) != 0) {
        CloseConnectionOf(s, connection);
        RequestWaitDestroy(wait);
        return 0;
    }
    RequestWaitDestroy(wait);
    return connection;
}

// Takes the socket's one connect: false while another connect is in progress or once one
// succeeded, as a second one would open a second connection and lose the first.
bool ClaimConnect(TdiSocket* s)
{
    vmm::IrqGuard g;
    // A published connection blocks further claims until a failed connect clears it.
    if (s->connecting != 0 || SockConnection(s) != 0)
        return false;
    s->connecting = 1;
    return true;
}

struct ConnectParts {
    TdiSocket* claimed = nullptr;
    uint8_t* remote = nullptr;
    RequestWait* wait = nullptr;
    vmm::TDI_CONNECTION_INFORMATION* request_info = nullptr;
    vmm::TDI_CONNECTION_INFORMATION* return_info = nullptr;

    // Runs on every return from SockConnect, success included, so the connecting mark never
    // outlives the call.
    ~ConnectParts()
    {
        if (return_info != nullptr)
            vmm::HeapFree(return_info, 0);
        if (request_info != nullptr)
            vmm::HeapFree(request_info, 0);
        if (wait != nullptr)
            RequestWaitDestroy(wait);
        if (remote != nullptr)
            vmm::HeapFree(remote, 0);
        if (claimed != nullptr) {
            vmm::IrqGuard g;
            claimed->connecting = 0;
        }
    }
};

vmm::TDI_CONNECTION_INFORMATION* NewConnectionInformation()
{
    return static_cast<vmm::TDI_CONNECTION_INFORMATION*>(
        vmm::HeapAllocate(sizeof(vmm::TDI_CONNECTION_INFORMATION), vmm::HEAPZEROINIT));
}

}  // namespace

uint32_t SockConnect(vmm::VMHandle, vmm::ClientRegs& regs, TdiSocket* s)
{
    if (!ClaimConnect(s))
        return ERR_NO_CONNECTION;
    ConnectParts p;
    p.claimed = s;
    // The remote address is built from the caller's EBX and the low 16 bits of EDX.
    p.remote = MakeIpAddress(regs.EBX, static_cast<uint16_t>(regs.EDX));
    p.wait = RequestWaitCreate();
    p.request_info = NewConnectionInformation();
    p.return_info = NewConnectionInformation();
    if (p.remote == nullptr || p.wait == nullptr || p.request_info == nullptr || p.return_info == nullptr)
        return ERR_NO_MEMORY;
    // An unbound socket is first bound to a local address made from zeros.
    if (!(SockFlags(s) & SF_BOUND)) {
        uint8_t* local = MakeIpAddress(0, 0);
        if (local == nullptr)
            return ERR_NO_MEMORY;
        uint32_t status = SockOpenAddress(s, local);
        vmm::HeapFree(local, 0);
        if (status != 0)
            return status;
    }
    // Each wait below may outlast a close from another thread: what it opened then is closed
    // again and the call answers as a closed socket does.
    if (SockClosed(s))
        return ERR_BAD_SOCKET;
    uint32_t connection = OpenConnection(AddressHandleOf(s), s);
    if (connection == 0)
        return SockClosed(s) ? ERR_BAD_SOCKET : ERR_NO_CONNECTION;
    if (!PublishConnection(s, connection)) {
        CloseConnectionOf(s, connection);
        return ERR_BAD_SOCKET;
    }
    p.request_info->RemoteAddressLength = vmm::kTransportAddressSize;
    p.request_info->RemoteAddress = vmm::Ref(p.remote);
    vmm::TDI_REQUEST req = WaitedRequest(connection, p.wait);
    uint32_t status = RequestWaitFor(p.wait, Tdi().TdiConnect(&req, nullptr, p.request_info, p.return_info));
    {
        vmm::IrqGuard g;
        // The close took the connection and closed it.
        if (SockClosed(s))
            return ERR_BAD_SOCKET;
        // Success and the CONNECTED flag are set under the same guard as the closed check.
        if (status == 0) {
            SockSetFlags(s, SF_CONNECTED);
            return 0;
        }
        // A failed connect unpublishes the connection before closing it, so ClaimConnect accepts a
        // later retry.
        __atomic_store_n(&s->connection, 0u, __ATOMIC_RELEASE);
    }
    CloseConnectionOf(s, connection);
    return status;
}

uint32_t SockGetName(vmm::VMHandle, vmm::ClientRegs& regs, TdiSocket* s)
{
    auto* block = static_cast<uint8_t*>(vmm::HeapAllocate(kAddressInfoSize, vmm::HEAPZEROINIT));
    RequestWait* wait = RequestWaitCreate();
    uint32_t answer = 0;
    if (block == nullptr || wait == nullptr) {
        answer = ERR_NO_MEMORY;
    } else if (!(SockFlags(s) & SF_BOUND)) {
        answer = ERR_NOT_BOUND;
    } else if (SockClosed(s)) {
        answer = ERR_BAD_SOCKET;
    } else {
        auto* desc = reinterpret_cast<vmm::NDIS_BUFFER*>(block);
        desc->VirtualAddress = vmm::Ref(block + kAddressInfoData);
        desc->Length = kAddressInfoCapacity;
        // The query reads the capacity from size.
        uint32_t size = kAddressInfoCapacity;
        vmm::TDI_REQUEST req = WaitedRequest(AddressHandleOf(s), wait);
        uint32_t status =
            RequestWaitFor(wait, Tdi().TdiQueryInformation(&req, vmm::TDI_QUERY_ADDRESS_INFO, desc, &size, 0));
        if (SockClosed(s)) {
            answer = ERR_BAD_SOCKET;
        } else if (status != 0) {
            // A transport status is negated, so the caller sees it as a negative number.
            answer = 0u - status;
        } else {
            // The activity count comes before the transport address.
            IpAddress a = ParseIpAddress(block + kAddressInfoData + 4);
            // The port goes back in EBX and the IPv4 address in ECX.
            regs.EBX = a.port;
            regs.ECX = a.ipv4;
        }
    }
    if (wait != nullptr)
        RequestWaitDestroy(wait);
    if (block != nullptr)
        vmm::HeapFree(block, 0);
    return answer;
}

}  // namespace kelsk
