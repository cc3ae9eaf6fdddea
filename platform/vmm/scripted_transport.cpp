/*
 * Implements a hand-driven TDI transport. Each static dispatch entry reaches the live instance
 * through self_, takes lock_, logs a Call and gets its status from Take; some entries then update
 * a small model of addresses and connections. A pending status leaves a Pending record, and the
 * test finishes it with Complete or CompleteAll, which run the caller's completion after lock_ is
 * released. The Indicate methods look up the registered handler under lock_ and call it without
 * the lock, so a handler may call back into the dispatch table. Scripted answers and data must be
 * set before the calls they are meant to shape.
 */
#include "platform/vmm/scripted_transport.h"

#include <algorithm>
#include <cstring>

#include "platform/vmm/arena.h"
#include "platform/vmm/sync.h"

namespace vmm {

// The dispatch table holds plain function pointers, so the static entries find their object only
// through this pointer; it is set by the constructor and cleared by the destructor, and dispatch
// calls are valid only while an instance lives.
ScriptedTransport* ScriptedTransport::self_ = nullptr;

namespace {

// A null p yields an empty vector instead of being read, so an absent optional argument such as
// the reuse word is logged as empty bytes.
std::vector<uint8_t> BytesAt(const void* p, std::size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return p == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(b, b + n);
}

ScriptedTransport::Call NewCall(const char* entry, uint32_t handle, uint32_t arg)
{
    ScriptedTransport::Call c;
    c.entry = entry;
    c.handle = handle;
    c.arg = arg;
    return c;
}

}  // namespace

ScriptedTransport::ScriptedTransport()
{
    // Only one instance may exist at a time, because every static entry goes through the one self_
    // pointer.
    if (self_ != nullptr)
        SystemFault("a second scripted transport");
    self_ = this;
    // The dispatch table lives in low memory: programs receive its 32-bit address.
    table_ = static_cast<TdiDispatchTable*>(SystemAllocate(sizeof(TdiDispatchTable)));
    *table_ = TdiDispatchTable{OpenAddress, CloseAddress, OpenConnection, CloseConnection, AssociateAddress,
                               Connect,     Send,         Receive,        SetEvent,        QueryInformation};
}

ScriptedTransport::~ScriptedTransport() { self_ = nullptr; }

// Statuses queue per entry name and are used oldest first. For example, Answer("TdiSend", 0) then
// Answer("TdiSend", TDI_PENDING) makes the first send answer 0 and the second pending; later sends
// fall back to the default.
void ScriptedTransport::Answer(const std::string& entry, uint32_t status)
{
    std::lock_guard g(lock_);
    answers_[entry].push_back(status);
}

void ScriptedTransport::SetReceiveData(std::vector<uint8_t> data)
{
    std::lock_guard g(lock_);
    receive_data_ = std::move(data);
}

void ScriptedTransport::SetAddressInfo(std::vector<uint8_t> info)
{
    std::lock_guard g(lock_);
    address_info_ = std::move(info);
}

// Returns a copy taken under the lock, so the test can inspect it while transport calls go on.
std::vector<ScriptedTransport::Call> ScriptedTransport::Calls()
{
    std::lock_guard g(lock_);
    return calls_;
}

std::vector<ScriptedTransport::Call> ScriptedTransport::CallsOf(const std::string& entry)
{
    std::lock_guard g(lock_);
    std::vector<Call> out;
    for (const Call& c : calls_)
        if (c.entry == entry)
            out.push_back(c);
    return out;
}

std::vector<ScriptedTransport::Pending> ScriptedTransport::PendingRequests()
{
    std::lock_guard g(lock_);
    return pending_;
}

// The record is copied and erased under lock_, but the completion runs after the lock is released,
// so a completion that calls back into the transport does not block on this non-recursive mutex.
// Later indices shift down, so completing index 0 twice finishes the two oldest requests.
void ScriptedTransport::Complete(std::size_t i, uint32_t status, uint32_t count)
{
    Pending p;
    {
        std::lock_guard g(lock_);
        if (i >= pending_.size())
            SystemFault("completion of a request that is not pending");
        p = pending_[i];
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (p.completion != nullptr)
        p.completion(p.context, status, count);
}

void ScriptedTransport::CompleteAll(uint32_t status)
{
    // Emptiness is rechecked under the lock on each round instead of from a snapshot, so requests
    // that completions themselves leave pending are completed too.
    for (;;) {
        {
            std::lock_guard g(lock_);
            if (pending_.empty())
                return;
        }
        Complete(0, status, 0);
    }
}

// Must be called with lock_ held. An unknown address or an unset type gives an Event with a null
// handler. Closed addresses are still found, since a close only marks them. A connection that was
// never associated has address 0, which never names an address because handles start at 0x100.
ScriptedTransport::Event ScriptedTransport::EventOf(uint32_t address, uint32_t type)
{
    auto a = addresses_.find(address);
    if (a == addresses_.end())
        return {};
    auto e = a->second.events.find(type);
    return e == a->second.events.end() ? Event{} : e->second;
}

// The handler and both contexts are copied under lock_, and the handler is called without it. An
// unknown connection is a fault, but a closed one still fires.
uint32_t ScriptedTransport::IndicateReceive(uint32_t connection, uint32_t flags, const std::vector<uint8_t>& data,
                                            uint32_t available, uint32_t* taken)
{
    Event e;
    void* context;
    {
        std::lock_guard g(lock_);
        auto c = connections_.find(connection);
        if (c == connections_.end())
            SystemFault("receive indication on an unknown connection");
        e = EventOf(c->second.address, TDI_EVENT_RECEIVE);
        context = c->second.context;
    }
    *taken = 0;
    if (e.handler == nullptr)
        return TDI_NOT_ASSOCIATED;
    // Handlers are stored type-erased and cast back to the signature that matches the event type
    // they were registered under.
    auto h = reinterpret_cast<TdiReceiveHandler>(e.handler);
    return h(e.context, context, flags, static_cast<uint32_t>(data.size()), available, taken, data.data());
}

uint32_t ScriptedTransport::IndicateDisconnect(uint32_t connection, uint32_t flags)
{
    Event e;
    void* context;
    {
        std::lock_guard g(lock_);
        auto c = connections_.find(connection);
        if (c == connections_.end())
            SystemFault("disconnect indication on an unknown connection");
        e = EventOf(c->second.address, TDI_EVENT_DISCONNECT);
        context = c->second.context;
    }
    if (e.handler == nullptr)
        return TDI_NOT_ASSOCIATED;
    auto h = reinterpret_cast<TdiDisconnectHandler>(e.handler);
    // Only flags are passed on; the disconnect data and information are zero lengths with null
    // pointers.
    return h(e.context, context, 0, nullptr, 0, nullptr, flags);
}

uint32_t ScriptedTransport::IndicateDatagram(uint32_t address, const std::vector<uint8_t>& data, uint32_t* taken)
{
    Event e;
    {
        std::lock_guard g(lock_);
        e = EventOf(address, TDI_EVENT_RECEIVE_DATAGRAM);
    }
    *taken = 0;
    if (e.handler == nullptr)
        return TDI_NOT_ASSOCIATED;
    auto h = reinterpret_cast<TdiReceiveDatagramHandler>(e.handler);
    auto n = static_cast<uint32_t>(data.size());
    // No source address or options are given, and the indicated and available counts are both the
    // full size, so a datagram is always offered whole.
    return h(e.context, 0, nullptr, 0, nullptr, 0, n, n, taken, data.data());
}

std::size_t ScriptedTransport::OpenAddresses()
{
    std::lock_guard g(lock_);
    // Closed entries stay in the map, so this counts entries not marked closed rather than map
    // entries.
    return static_cast<std::size_t>(
        std::count_if(addresses_.begin(), addresses_.end(), [](const auto& a) { return !a.second.closed; }));
}

std::size_t ScriptedTransport::OpenConnections()
{
    std::lock_guard g(lock_);
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c.second.closed; }));
}

// Must be called with lock_ held. A request is kept pending only for a TDI_PENDING answer with a
// non-null req. It records req->Handle as it is at call time, which for the open calls is before
// the new handle is written back. Its buffer is left null for Send and Receive to fill in
// afterwards.
uint32_t ScriptedTransport::Take(Call call, const TDI_REQUEST* req, uint32_t default_answer)
{
    uint32_t answer = default_answer;
    auto& queue = answers_[call.entry];
    if (!queue.empty()) {
        answer = queue.front();
        queue.pop_front();
    }
    if (answer == TDI_PENDING && req != nullptr)
        pending_.push_back(Pending{call.entry, req->Handle, req->RequestNotifyObject, req->RequestContext, nullptr});
    calls_.push_back(std::move(call));
    return answer;
}

uint32_t ScriptedTransport::OpenAddress(TDI_REQUEST* req, const uint8_t* address, uint32_t protocol,
                                        const uint16_t* reuse)
{
    ScriptedTransport& t = *self_;
    std::lock_guard g(t.lock_);
    Call c = NewCall("TdiOpenAddress", req->Handle, protocol);
    c.bytes = BytesAt(address, kTransportAddressSize);
    c.extra = BytesAt(reuse, 2);
    c.context = req->RequestContext;
    uint32_t answer = t.Take(std::move(c), req, TDI_SUCCESS);
    // A pending answer also creates the address and hands back its handle at once, so it counts as
    // open before its completion runs. A failure leaves req->Handle alone and uses no handle.
    // Addresses and connections share one counter: 0x100, 0x101, and so on.
    if (answer == TDI_SUCCESS || answer == TDI_PENDING) {
        req->Handle = t.next_handle_++;
        t.addresses_[req->Handle] = Address{};
    }
    return answer;
}

uint32_t ScriptedTransport::CloseAddress(TDI_REQUEST* req)
{
    ScriptedTransport& t = *self_;
    std::lock_guard g(t.lock_);
    // The close is marked before the answer is taken, so even a scripted failure leaves the
    // address closed. An unknown handle is logged without a fault.
    auto a = t.addresses_.find(req->Handle);
    if (a != t.addresses_.end())
        a->second.closed = true;
    Call c = NewCall("TdiCloseAddress", req->Handle, 0);
    c.context = req->RequestContext;
    return t.Take(std::move(c), req, TDI_SUCCESS);
}

uint32_t ScriptedTransport::OpenConnection(TDI_REQUEST* req, void* connection_context)
{
    ScriptedTransport& t = *self_;
    std::lock_guard g(t.lock_);
    Call c = NewCall("TdiOpenConnection", req->Handle, 0);
    c.context = connection_context;
    uint32_t answer = t.Take(std::move(c), req, TDI_SUCCESS);
    if (answer == TDI_SUCCESS || answer == TDI_PENDING) {
        req->Handle = t.next_handle_++;
        t.connections_[req->Handle].context = connection_context;
    }
    return answer;
}

uint32_t ScriptedTransport::CloseConnection(TDI_REQUEST* req)
{
    ScriptedTransport& t = *self_;
    std::lock_guard g(t.lock_);
    auto conn = t.connections_.find(req->Handle);
    if (conn != t.connections_.end())
        conn->second.closed = true;
    Call c = NewCall("TdiCloseConnection", req->Handle, 0);
    c.context = req->RequestContext;
    return t.Take(std::move(c), req, TDI_SUCCESS);
}

uint32_t ScriptedTransport::AssociateAddress(TDI_REQUEST* req, uint32_t address_handle)
{
    ScriptedTransport& t = *self_;
    std::lock_guard g(t.lock_);
    // The address handle is not checked against the known addresses; the association is recorded
    // on success or pending answers.
    uint32_t answer = t.Take(NewCall("TdiAssociateAddress", req->Handle, address_handle), req, TDI_SUCCESS);
    auto conn = t.connections_.find(req->Handle);
    if ((answer == TDI_SUCCESS || answer == TDI_PENDING) && conn != t.connections_.end())
        conn->second.address = address_handle;
    return answer;
}

uint32_t ScriptedTransport::Connect(TDI_REQUEST* req, const uint32_t* timeout, TDI_CONNECTION_INFORMATION* request_info,
                                    TDI_CONNECTION_INFORMATION* return_info)
{
    ScriptedTransport& t = *self_;
    std::lock_guard g(t.lock_);
    // arg is the timeout value, or 0 when none is given. request_info must be non-null, because
    // its RemoteAddress is read right after.
    Call c = NewCall("TdiConnect", req->Handle, timeout == nullptr ? 0u : *timeout);
    c.bytes = BytesAt(request_info, sizeof *request_info);
    c.extra = BytesAt(Ptr<uint8_t>(request_info->RemoteAddress), request_info->RemoteAddressLength);
    c.context = return_info;
    return t.Take(std::move(c), req, TDI_SUCCESS);
}

uint32_t ScriptedTransport::Send(TDI_REQUEST* req, uint16_t flags, uint32_t length, NDIS_BUFFER* buffer)
{
    ScriptedTransport& t = *self_;
    std::lock_guard g(t.lock_);
    Call c = NewCall("TdiSend", req->Handle, length);
    c.bytes = BytesAt(Ptr<uint8_t>(buffer->VirtualAddress), buffer->Length);
    c.extra = BytesAt(buffer, sizeof *buffer);
    c.context = req->RequestContext;
    // Sends default to pending, so they wait for the test to complete them. The buffer is kept on
    // the Pending record so the test can reach the data. bytes copies buffer->Length bytes, while
    // arg records the requested length.
    uint32_t answer = t.Take(std::move(c), req, TDI_PENDING);
    if (answer == TDI_PENDING)
        t.pending_.back().buffer = buffer;
    return answer;
}

uint32_t ScriptedTransport::Receive(TDI_REQUEST* req, uint16_t* flags, uint32_t* length, NDIS_BUFFER* buffer)
{
    ScriptedTransport& t = *self_;
    std::lock_guard g(t.lock_);
    Call c = NewCall("TdiReceive", req->Handle, *length);
    c.extra = BytesAt(buffer, sizeof *buffer);
    c.context = req->RequestContext;
    uint32_t answer = t.Take(std::move(c), req, TDI_SUCCESS);
    if (answer == TDI_PENDING)
        t.pending_.back().buffer = buffer;
    // Only an answer of 0 copies data at once. It copies min(*length, buffer length, queued) bytes
    // from the front. For example, length 100, a 64-byte buffer and 10 queued bytes copy 10; with
    // 200 queued, 64 are copied and 136 remain. Other answers leave *length unchanged.
    if (answer == TDI_SUCCESS) {
        uint32_t n = std::min<uint32_t>({*length, buffer->Length, static_cast<uint32_t>(t.receive_data_.size())});
        std::copy_n(t.receive_data_.data(), n, Ptr<uint8_t>(buffer->VirtualAddress));
        t.receive_data_.erase(t.receive_data_.begin(), t.receive_data_.begin() + n);
        *length = n;
    }
    return answer;
}

uint32_t ScriptedTransport::SetEvent(uint32_t address_handle, uint32_t type, TdiEventHandler handler, void* context)
{
    ScriptedTransport& t = *self_;
    std::lock_guard g(t.lock_);
    Call c = NewCall("TdiSetEvent", address_handle, type);
    c.context = context;
    c.handler = handler;
    // Take gets a null request here, so a pending answer keeps nothing. The handler is stored only
    // on an exact success for a known address. Registering the same type again replaces the
    // earlier handler.
    uint32_t answer = t.Take(std::move(c), nullptr, TDI_SUCCESS);
    auto a = t.addresses_.find(address_handle);
    if (answer == TDI_SUCCESS && a != t.addresses_.end())
        a->second.events[type] = Event{handler, context};
    return answer;
}

uint32_t ScriptedTransport::QueryInformation(TDI_REQUEST* req, uint32_t query_type, NDIS_BUFFER* buffer, uint32_t* size,
                                             uint32_t is_connection)
{
    ScriptedTransport& t = *self_;
    std::lock_guard g(t.lock_);
    Call c = NewCall("TdiQueryInformation", req->Handle, query_type);
    c.extra = BytesAt(buffer, sizeof *buffer);
    c.bytes = BytesAt(size, sizeof *size);
    uint32_t answer = t.Take(std::move(c), req, TDI_SUCCESS);
    // The information is copied, not consumed, so every query sees the same bytes, cut to the
    // smallest of *size, the buffer length and the information size. A pending answer copies as
    // well.
    if (answer == TDI_SUCCESS || answer == TDI_PENDING) {
        const std::vector<uint8_t>& info = t.address_info_;
        uint32_t n = std::min<uint32_t>({*size, buffer->Length, static_cast<uint32_t>(info.size())});
        std::copy_n(info.data(), n, Ptr<uint8_t>(buffer->VirtualAddress));
        *size = n;
    }
    return answer;
}

}  // namespace vmm
