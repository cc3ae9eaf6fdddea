// A transport over the host's TCP/IP sockets (meant for 127.0.0.1). Its own thread does the
// network work and runs every completion and event; dispatch calls only record requests or
// answer at once. After a close completes, no event or completion names the closed object.
#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/vmm/tdi.h"

namespace vmm {

class LoopbackTransport {
public:
    // The thread sleeps at most poll_period between looks at its sockets; every request that
    // gives it work wakes it at once.
    explicit LoopbackTransport(std::chrono::milliseconds poll_period = std::chrono::milliseconds(20));
    ~LoopbackTransport();
    LoopbackTransport(const LoopbackTransport&) = delete;
    LoopbackTransport& operator=(const LoopbackTransport&) = delete;

    TdiDispatchTable* Table() { return table_; }
    // No address or connection open, no close waiting and no completion still to run.
    bool Idle();

private:
    struct Completion {
        TdiCompletion routine = nullptr;
        void* context = nullptr;
    };
    struct Event {
        TdiEventHandler handler = nullptr;
        void* context = nullptr;
    };
    struct Address {
        int fd;
        uint32_t protocol;
        std::map<uint32_t, Event> events;
    };
    struct SendReq {
        Completion done;
        const uint8_t* data;
        uint32_t length;
        uint32_t sent;
    };
    struct RecvReq {
        Completion done;
        uint8_t* data;
        uint32_t length;
    };
    enum class State {
        kIdle,
        kConnecting,
        kConnected,
        kEnded
    };
    struct Connection {
        void* context = nullptr;
        uint32_t address = 0;
        int fd = -1;
        State state = State::kIdle;
        Completion connect_done;
        std::deque<SendReq> sends;
        std::deque<RecvReq> recvs;
        std::vector<uint8_t> held;  // read from the socket, not yet delivered
        bool blocked = false;       // the last indication left bytes: wait for receives
        bool indicating = false;
        bool input_ended = false;
    };
    struct CloseReq {
        bool connection;
        uint32_t handle;
        Completion done;
    };
    using Action = std::function<void()>;

    static LoopbackTransport* self_;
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

    void Run();
    void Poke();
    // Closes run on the transport thread; the request waits for them.
    uint32_t QueueClose(bool connection, const TDI_REQUEST* req);
    // Each of these runs on the transport thread with lock_ held and queues what must run
    // after it is released.
    void DoCloses(std::vector<Action>& out);
    void Progress(uint32_t handle, Connection& c, short revents, std::vector<Action>& out);
    void Deliver(uint32_t handle, Connection& c, std::vector<Action>& out);
    void End(Connection& c, uint32_t flags, std::vector<Action>& out);
    Action Indication(uint32_t handle, Connection& c);
    Event EventOf(const Connection& c, uint32_t type);

    std::mutex lock_;
    TdiDispatchTable* table_;
    std::map<uint32_t, Address> addresses_;
    std::map<uint32_t, Connection> connections_;
    std::vector<CloseReq> closes_;
    std::size_t in_flight_ = 0;  // completions and events taken out, not yet run
    uint32_t next_handle_ = 0x100;
    const std::chrono::milliseconds poll_period_;
    bool stop_ = false;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace vmm
