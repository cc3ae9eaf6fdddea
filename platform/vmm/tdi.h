// The transport driver interface: request records, addresses, buffer descriptors, event
// handlers and the dispatch table that a transport offers through VTDI.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vmm {

// Request answers and completion statuses. 0 = done; 0xFF = pending, the completion runs once
// later; any other value failed at once and no completion follows.
constexpr uint32_t TDI_SUCCESS = 0x00;
constexpr uint32_t TDI_PENDING = 0xFF;
constexpr uint32_t TDI_NO_RESOURCES = 0x11;
constexpr uint32_t TDI_ADDR_IN_USE = 0x12;
constexpr uint32_t TDI_BAD_ADDR = 0x13;
constexpr uint32_t TDI_INVALID_CONNECTION = 0x14;
constexpr uint32_t TDI_NOT_ASSOCIATED = 0x15;
constexpr uint32_t TDI_CONN_REFUSED = 0x2A;
constexpr uint32_t TDI_TIMED_OUT = 0x2B;
constexpr uint32_t TDI_CONNECTION_RESET = 0x2C;
constexpr uint32_t TDI_CANCELLED = 0x3C;
constexpr uint32_t TDI_BUFFER_TOO_SMALL = 0x3D;
constexpr uint32_t TDI_INVALID_QUERY = 0x3E;

using TdiCompletion = void (*)(void* context, uint32_t status, uint32_t count);

// The request record of every call but TdiSetEvent. handle: the address or connection
// handle; new handles come back in it.
struct TDI_REQUEST {
    uint32_t Handle;
    TdiCompletion RequestNotifyObject;
    void* RequestContext;
    uint32_t TdiStatus;
};

// Buffer descriptor, 20 bytes: next, data address, pool, length, signature.
struct NDIS_BUFFER {
    uint32_t Next;
    uint32_t VirtualAddress;
    uint32_t Pool;
    uint32_t Length;
    uint32_t Signature;
};
static_assert(sizeof(NDIS_BUFFER) == 20);

// A transport address with one IP entry: 22 bytes, packed.
constexpr std::size_t kTransportAddressSize = 22;
constexpr uint16_t TDI_ADDRESS_LENGTH_IP = 14;
constexpr uint16_t TDI_ADDRESS_TYPE_IP = 2;
namespace ta {
constexpr std::size_t kCount = 0;
constexpr std::size_t kLength = 4;
constexpr std::size_t kType = 6;
constexpr std::size_t kPort = 8;
constexpr std::size_t kAddr = 10;
}  // namespace ta

// Six 32-bit fields.
struct TDI_CONNECTION_INFORMATION {
    uint32_t UserDataLength;
    uint32_t UserData;
    uint32_t OptionsLength;
    uint32_t Options;
    uint32_t RemoteAddressLength;
    uint32_t RemoteAddress;
};
static_assert(sizeof(TDI_CONNECTION_INFORMATION) == 24);

// Event types.
constexpr uint32_t TDI_EVENT_CONNECT = 0;
constexpr uint32_t TDI_EVENT_DISCONNECT = 1;
constexpr uint32_t TDI_EVENT_ERROR = 2;
constexpr uint32_t TDI_EVENT_RECEIVE = 3;
constexpr uint32_t TDI_EVENT_RECEIVE_DATAGRAM = 4;

constexpr uint32_t TDI_DISCONNECT_RELEASE = 0x1;
constexpr uint32_t TDI_DISCONNECT_ABORT = 0x2;

constexpr uint32_t TDI_QUERY_ADDRESS_INFO = 3;

// Event handlers. A handler answers a status; the receive handlers tell in *taken how many
// of the indicated bytes they took.
using TdiReceiveHandler = uint32_t (*)(void* event_context, void* connection_context, uint32_t flags,
                                       uint32_t indicated, uint32_t available, uint32_t* taken, const uint8_t* data);
using TdiDisconnectHandler = uint32_t (*)(void* event_context, void* connection_context, uint32_t data_length,
                                          const void* data, uint32_t info_length, const void* info, uint32_t flags);
using TdiReceiveDatagramHandler = uint32_t (*)(void* event_context, uint32_t address_length, const void* address,
                                               uint32_t options_length, const void* options, uint32_t flags,
                                               uint32_t indicated, uint32_t available, uint32_t* taken,
                                               const uint8_t* data);
// A handler of any type, as TdiSetEvent takes it; cast back to its type by event type.
using TdiEventHandler = void (*)();

struct TdiDispatchTable {
    uint32_t (*TdiOpenAddress)(TDI_REQUEST* req, const uint8_t* address, uint32_t protocol, const uint16_t* reuse);
    uint32_t (*TdiCloseAddress)(TDI_REQUEST* req);
    uint32_t (*TdiOpenConnection)(TDI_REQUEST* req, void* connection_context);
    uint32_t (*TdiCloseConnection)(TDI_REQUEST* req);
    uint32_t (*TdiAssociateAddress)(TDI_REQUEST* req, uint32_t address_handle);
    uint32_t (*TdiConnect)(TDI_REQUEST* req, const uint32_t* timeout, TDI_CONNECTION_INFORMATION* request_info,
                           TDI_CONNECTION_INFORMATION* return_info);
    uint32_t (*TdiSend)(TDI_REQUEST* req, uint16_t flags, uint32_t length, NDIS_BUFFER* buffer);
    uint32_t (*TdiReceive)(TDI_REQUEST* req, uint16_t* flags, uint32_t* length, NDIS_BUFFER* buffer);
    uint32_t (*TdiSetEvent)(uint32_t address_handle, uint32_t type, TdiEventHandler handler, void* context);
    uint32_t (*TdiQueryInformation)(TDI_REQUEST* req, uint32_t query_type, NDIS_BUFFER* buffer, uint32_t* size,
                                    uint32_t is_connection);
};

}  // namespace vmm
