// A transport driven by hand: it logs every call, answers from a script, keeps the requests it
// answered pending until the test completes them, and delivers events when the test fires
// them. Nothing runs inside a dispatch call but the call itself.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vmm/tdi.h"

namespace vmm {

class ScriptedTransport {
public:
    struct Call {
        std::string entry;
        uint32_t handle = 0;         // the request's handle (the address handle for TdiSetEvent)
        uint32_t arg = 0;            // protocol, event type, length, query type or address handle
        std::vector<uint8_t> bytes;  // transport address, request connection information, sent data
        std::vector<uint8_t> extra;  // reuse word, remote address of a connect
        void* context = nullptr;     // request context, connection or event context
        TdiEventHandler handler = nullptr;
    };
    struct Pending {
        std::string entry;
        uint32_t handle;
        TdiCompletion completion;
        void* context;
        NDIS_BUFFER* buffer;  // of a send or receive, else nullptr
    };

    ScriptedTransport();
    ~ScriptedTransport();
    ScriptedTransport(const ScriptedTransport&) = delete;
    ScriptedTransport& operator=(const ScriptedTransport&) = delete;

    TdiDispatchTable* Table() { return table_; }

    // The answer of the next call of an entry; calls without a scripted answer answer 0, but
    // TdiSend, which answers TDI_PENDING.
    void Answer(const std::string& entry, uint32_t status);
    // Bytes that TdiReceive answering 0 hands over at once.
    void SetReceiveData(std::vector<uint8_t> data);
    // The address information (activity count, transport address) that TdiQueryInformation
    // copies into its buffer.
    void SetAddressInfo(std::vector<uint8_t> info);

    std::vector<Call> Calls();
    std::vector<Call> CallsOf(const std::string& entry);
    std::vector<Pending> PendingRequests();
    // Runs the completion of pending request i (in PendingRequests order) and forgets it.
    void Complete(std::size_t i, uint32_t status, uint32_t count);
    // Completes every pending request with status, count 0, oldest first, until none is left.
    void CompleteAll(uint32_t status);

    uint32_t IndicateReceive(uint32_t connection, uint32_t flags, const std::vector<uint8_t>& data, uint32_t available,
                             uint32_t* taken);
    uint32_t IndicateDisconnect(uint32_t connection, uint32_t flags);
    uint32_t IndicateDatagram(uint32_t address, const std::vector<uint8_t>& data, uint32_t* taken);

    // Objects opened and not closed.
    std::size_t OpenAddresses();
    std::size_t OpenConnections();

private:
    struct Event {
        TdiEventHandler handler = nullptr;
        void* context = nullptr;
    };
    // Closed objects are kept, so that a test can still fire an event that races the close.
    struct Address {
        std::map<uint32_t, Event> events;
        bool closed = false;
    };
    struct Connection {
        void* context = nullptr;
        uint32_t address = 0;
        bool closed = false;
    };

    static ScriptedTransport* self_;
    static uint32_t OpenAddress(TDI_REQUEST* req, const uint8_t* address, uint32_t protocol, const uint16_t* reuse);
    static uint32_t CloseAddress(TDI_REQUEST* req);
    static uint32_t OpenConnection(TDI_REQUEST* req, void* connection_context);
    static uint32_t CloseConnection(TDI_REQUEST* req);
    static uint32_t AssociateAddress(TDI_REQUEST* req, uint32_t address_handle);
    static uint32_t Connect(TDI_REQUEST* req, const uint32_t* timeout, TDI_CONNECTION_INFORMATION* request_info,
                            TDI_CONNECTION_INFORMATION* return_info);
    static uint32_t Send(TDI_REQUEST* req, uint16_t flags, uint32_t length, NDIS_BUFFER* buffer);
    static uint32_t Receive(TDI_REQUEST* req, uint16_t* flags, uint32_t* length, NDIS_BUFFER* buffer);
    static uint32_t SetEvent(uint32_t address_handle, uint32_t type, TdiEventHandler handler, void* context);
    static uint32_t QueryInformation(TDI_REQUEST* req, uint32_t query_type, NDIS_BUFFER* buffer, uint32_t* size,
                                     uint32_t is_connection);

    // Logs the call and takes its scripted answer; a pending answer keeps the request.
    uint32_t Take(Call call, const TDI_REQUEST* req, uint32_t default_answer);
    Event EventOf(uint32_t address, uint32_t type);

    std::mutex lock_;
    TdiDispatchTable* table_;
    std::vector<Call> calls_;
    std::map<std::string, std::deque<uint32_t>> answers_;
    std::vector<Pending> pending_;
    std::map<uint32_t, Address> addresses_;
    std::map<uint32_t, Connection> connections_;
    std::vector<uint8_t> receive_data_;
    std::vector<uint8_t> address_info_;
    uint32_t next_handle_ = 0x100;
};

}  // namespace vmm
