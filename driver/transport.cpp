/*
 * Sets up and tears down transport requests for the socket calls. A caller makes a RequestWait,
 * builds a request with WaitedRequest and passes the entry's answer to RequestWaitFor.
 * OnRequestDone then stores the status and signals the semaphore that RequestWaitFor blocks on.
 * Close requests instead hold a socket reference that OnCloseDone gives back. Transport addresses
 * are built and read as byte records at the vmm::ta offsets, and AddressRef counts the holds on an
 * address object; the last release closes it.
 */
#include "driver/transport.h"

#include <cstring>

#include "driver/driver_state.h"
#include "driver/socket.h"
#include "platform/vmm/heap.h"

namespace kelsk {

RequestWait* RequestWaitCreate()
{
    auto* wait = static_cast<RequestWait*>(vmm::HeapAllocate(sizeof(RequestWait), vmm::HEAPZEROINIT));
    if (wait == nullptr)
        return nullptr;
    // The semaphore starts at 0, so a wait blocks until the completion signals it once.
    wait->semaphore = vmm::Create_Semaphore(0);
    if (wait->semaphore == 0) {
        vmm::HeapFree(wait, 0);
        return nullptr;
    }
    return wait;
}

void RequestWaitDestroy(RequestWait* wait)
{
    vmm::Destroy_Semaphore(wait->semaphore);
    vmm::HeapFree(wait, 0);
}

uint32_t RequestWaitFor(RequestWait* wait, uint32_t answer)
{
    // Any answer other than pending is already the final status; only a pending answer waits for
    // OnRequestDone.
    if (answer != vmm::TDI_PENDING)
        return answer;
    vmm::Wait_Semaphore(wait->semaphore, 1);
    return wait->status;
}

vmm::TDI_REQUEST WaitedRequest(uint32_t handle, RequestWait* wait)
{
    return vmm::TDI_REQUEST{handle, OnRequestDone, wait, 0};
}

void OnRequestDone(void* context, uint32_t status, uint32_t)
{
    auto* wait = static_cast<RequestWait*>(context);
    // A request built with a null wait reports to nobody, so its completion does nothing.
    if (wait == nullptr)
        return;
    wait->status = status;
    if (wait->semaphore != 0)
        vmm::Signal_Semaphore(wait->semaphore);
}

void OnCloseDone(void* context, uint32_t, uint32_t)
{
    if (context != nullptr)
        SockRelease(static_cast<TdiSocket*>(context));
}

uint8_t* MakeIpAddress(uint32_t ipv4, uint16_t port)
{
    auto* ta = static_cast<uint8_t*>(vmm::HeapAllocate(vmm::kTransportAddressSize, vmm::HEAPZEROINIT));
    if (ta == nullptr)
        return nullptr;
    // A single entry, which is the count ParseIpAddress requires when reading an address back.
    uint32_t count = 1;
    std::memcpy(ta + vmm::ta::kCount, &count, 4);
    std::memcpy(ta + vmm::ta::kLength, &vmm::TDI_ADDRESS_LENGTH_IP, 2);
    std::memcpy(ta + vmm::ta::kType, &vmm::TDI_ADDRESS_TYPE_IP, 2);
    std::memcpy(ta + vmm::ta::kPort, &port, 2);
    std::memcpy(ta + vmm::ta::kAddr, &ipv4, 4);
    return ta;
}

IpAddress ParseIpAddress(const uint8_t* ta)
{
    uint32_t count;
    uint16_t length, type;
    std::memcpy(&count, ta + vmm::ta::kCount, 4);
    std::memcpy(&length, ta + vmm::ta::kLength, 2);
    std::memcpy(&type, ta + vmm::ta::kType, 2);
    // Not one IP entry: the address carries a marker of what was wrong, the port is 0.
    if (count != 1)
        return {0, 0x01000005};
    if (length != vmm::TDI_ADDRESS_LENGTH_IP)
        return {0, 0x01000006};
    if (type != vmm::TDI_ADDRESS_TYPE_IP)
        return {0, 0x01000007};
    IpAddress a;
    std::memcpy(&a.port, ta + vmm::ta::kPort, 2);
    std::memcpy(&a.ipv4, ta + vmm::ta::kAddr, 4);
    return a;
}

AddressRef* AddressRefCreate()
{
    auto* ref = static_cast<AddressRef*>(vmm::HeapAllocate(sizeof(AddressRef), vmm::HEAPZEROINIT));
    if (ref != nullptr)
        ref->count = 1;
    return ref;
}

void AddressRefRelease(AddressRef* ref, TdiSocket* socket)
{
    // The count starts at 1 in AddressRefCreate; only the release that brings it to 0 closes the
    // handle (when one is set) and frees the holder.
    if (--ref->count != 0)
        return;
    if (ref->handle != 0) {
        // The close holds the socket until it completes: the handlers registered on the address
        // name the socket until then.
        SockRetain(socket);
        vmm::TDI_REQUEST req{ref->handle, OnCloseDone, socket, 0};
        // Only a pending answer leaves the hold for OnCloseDone to give back; any other answer
        // gives it back here at once.
        if (Tdi().TdiCloseAddress(&req) != vmm::TDI_PENDING)
            SockRelease(socket);
    }
    vmm::HeapFree(ref, 0);
}

void CloseConnectionOf(TdiSocket* socket, uint32_t connection)
{
    SockRetain(socket);
    vmm::TDI_REQUEST req{connection, OnCloseDone, socket, 0};
    if (Tdi().TdiCloseConnection(&req) != vmm::TDI_PENDING)
        SockRelease(socket);
}

}  // namespace kelsk
