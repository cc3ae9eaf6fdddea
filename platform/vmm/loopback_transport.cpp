/*
 * Implements a TDI-style transport on host IPv4 sockets. Static entry points, reached through a
 * dispatch table in low system memory, find the single instance through self_, record requests
 * under lock_, and wake a worker thread by writing to a pipe. The thread in Run applies queued
 * closes, polls sockets, advances connects and sends, and reads one chunk per connection into
 * held. It then gives held bytes to posted receives or to the address's receive handler.
 * Completions and handlers are gathered as Actions under the lock and run after it is released,
 * and in_flight_ counts them so Idle can tell when nothing remains.
 */
#include "platform/vmm/loopback_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/vmm/arena.h"
#include "platform/vmm/sync.h"

namespace vmm {

// The static entry points have no object, so they reach the transport through this pointer; the
// constructor faults if one is already set.
LoopbackTransport* LoopbackTransport::self_ = nullptr;

namespace {

// A connection reads at most this many bytes per turn and reads nothing more until held is empty.
constexpr std::size_t kReadChunk = 16384;
// The receive handler is shown at most this many bytes of held but is told the full available
// count.
constexpr uint32_t kIndicateMax = 4096;

// The port and address bytes are copied as they stand, so the transport address must already hold
// them in network byte order.
sockaddr_in ToSockaddr(const uint8_t* ta)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    std::memcpy(&s.sin_port, ta + ta::kPort, 2);
    std::memcpy(&s.sin_addr, ta + ta::kAddr, 4);
    return s;
}

// Accepts only exactly one address entry of IP length and type, and rejects buffers shorter than a
// transport address before reading them.
bool IsIpAddress(const uint8_t* ta, uint32_t length)
{
    if (ta == nullptr || length < kTransportAddressSize)
        return false;
    uint32_t count;
    uint16_t len, type;
    std::memcpy(&count, ta + ta::kCount, 4);
    std::memcpy(&len, ta + ta::kLength, 2);
    std::memcpy(&type, ta + ta::kType, 2);
    return count == 1 && len == TDI_ADDRESS_LENGTH_IP && type == TDI_ADDRESS_TYPE_IP;
}

// Non-blocking sockets keep Run's loop from stalling. SO_REUSEADDR and SO_REUSEPORT let Connect
// bind a new socket to the local port the address's socket already holds.
int OpenSocket(int type)
{
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    return fd;
}

// Any errno not listed maps to TDI_BAD_ADDR.
uint32_t StatusOfErrno(int err)
{
    switch (err) {
    case ECONNREFUSED: return TDI_CONN_REFUSED;
    case ETIMEDOUT: return TDI_TIMED_OUT;
    case EADDRINUSE: return TDI_ADDR_IN_USE;
    case ECONNRESET:
    case EPIPE: return TDI_CONNECTION_RESET;
    default: return TDI_BAD_ADDR;
    }
}

}  // namespace

// The dispatch table is placed in system memory so that it lies below 4 GiB. The thread starts
// last, once the wake pipe exists.
LoopbackTransport::LoopbackTransport(std::chrono::milliseconds poll_period) : poll_period_(poll_period)
{
    if (self_ != nullptr)
        SystemFault("a second loopback transport");
    self_ = this;
    table_ = static_cast<TdiDispatchTable*>(SystemAllocate(sizeof(TdiDispatchTable)));
    *table_ = TdiDispatchTable{OpenAddress, CloseAddress, OpenConnection, CloseConnection, AssociateAddress,
                               Connect,     Send,         Receive,        SetEvent,        QueryInformation};
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0)
        SystemFault("loopback transport: no pipe");
    thread_ = std::thread([this] { Run(); });
}

// Stop is set under the lock and the pipe is poked so poll returns. The thread is joined before
// any descriptor is closed, so it never touches a closed one.
LoopbackTransport::~LoopbackTransport()
{
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    Poke();
    thread_.join();
    for (auto& [h, c] : connections_)
        if (c.fd >= 0)
            close(c.fd);
    for (auto& [h, a] : addresses_)
        close(a.fd);
    close(wake_[0]);
    close(wake_[1]);
    self_ = nullptr;
}

// Idle is true only when no handles are open, no closes are queued, and no actions from the
// current turn are still to run.
bool LoopbackTransport::Idle()
{
    std::lock_guard g(lock_);
    return addresses_.empty() && connections_.empty() && closes_.empty() && in_flight_ == 0;
}

// The write result is ignored: on a full non-blocking pipe it fails, but a wakeup is then already
// pending.
void LoopbackTransport::Poke()
{
    char b = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
}

// Returns an empty Event, with a null handler, when the connection has no known address or that
// event type was never set.
LoopbackTransport::Event LoopbackTransport::EventOf(const Connection& c, uint32_t type)
{
    auto a = addresses_.find(c.address);
    if (a == addresses_.end())
        return {};
    auto e = a->second.events.find(type);
    return e == a->second.events.end() ? Event{} : e->second;
}

void LoopbackTransport::Run()
{
    for (;;) {
        std::vector<Action> actions;
        std::vector<pollfd> fds;
        std::vector<uint32_t> owners;
        {
            std::lock_guard g(lock_);
            if (stop_)
                return;
            // Closes are applied first, so connections they remove are never polled this turn.
            DoCloses(actions);
            // Set before the lock is dropped, so Idle cannot report idle while close completions
            // wait to run.
            in_flight_ = actions.size();
            // The wake pipe is always entry 0, with owner 0 as a placeholder.
            fds.push_back(pollfd{wake_[0], POLLIN, 0});
            owners.push_back(0);
            for (auto& [h, c] : connections_) {
                short ev = 0;
                // POLLOUT signals a finished connect or room for queued sends. POLLIN is asked
                // only while held is empty, so at most one chunk waits per connection.
                if (c.state == State::kConnecting || (c.state == State::kConnected && !c.sends.empty()))
                    ev |= POLLOUT;
                if (c.state == State::kConnected && !c.input_ended && c.held.empty())
                    ev |= POLLIN;
                if (ev != 0) {
                    fds.push_back(pollfd{c.fd, ev, 0});
                    owners.push_back(h);
                }
            }
        }
        // With actions already queued, poll is skipped so their completions are not delayed; every
        // revents then stays 0 and no connection progresses.
        if (actions.empty())
            poll(fds.data(), fds.size(), static_cast<int>(poll_period_.count()));
        {
            std::lock_guard g(lock_);
            // The pipe is drained so that later pokes make it readable again.
            if (fds[0].revents & POLLIN) {
                char buf[64];
                while (read(wake_[0], buf, sizeof buf) > 0) {
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                // Looked up again by handle because the map may have changed while the lock was
                // released.
                auto c = connections_.find(owners[i]);
                if (c != connections_.end() && fds[i].revents != 0)
                    Progress(c->first, c->second, fds[i].revents, actions);
            }
            // Runs over every connection, so receives posted through Receive are matched even
            // without socket activity.
            for (auto& [h, c] : connections_)
                Deliver(h, c, actions);
            in_flight_ = actions.size();
        }
        // Runs without the lock, so completion routines and handlers can call back into entry
        // points that take lock_.
        for (Action& a : actions)
            a();
        std::lock_guard g(lock_);
        in_flight_ = 0;
    }
}

// Closing a connection cancels its pending connect, sends and receives with TDI_CANCELLED. The
// close request itself then completes with TDI_SUCCESS, even if its handle is gone by then.
void LoopbackTransport::DoCloses(std::vector<Action>& out)
{
    for (CloseReq& r : closes_) {
        if (r.connection) {
            auto it = connections_.find(r.handle);
            if (it != connections_.end()) {
                Connection& c = it->second;
                if (c.connect_done.routine != nullptr) {
                    Completion d = c.connect_done;
                    out.push_back([d] { d.routine(d.context, TDI_CANCELLED, 0); });
                }
                for (SendReq& s : c.sends)
                    out.push_back([d = s.done] { d.routine(d.context, TDI_CANCELLED, 0); });
                for (RecvReq& q : c.recvs)
                    out.push_back([d = q.done] { d.routine(d.context, TDI_CANCELLED, 0); });
                if (c.fd >= 0)
                    close(c.fd);
                connections_.erase(it);
            }
        } else {
            auto it = addresses_.find(r.handle);
            if (it != addresses_.end()) {
                close(it->second.fd);
                addresses_.erase(it);
            }
        }
        if (r.done.routine != nullptr)
            out.push_back([d = r.done] { d.routine(d.context, TDI_SUCCESS, 0); });
    }
    closes_.clear();
}

// Fails every queued send with TDI_CONNECTION_RESET, ends both directions, and reports the
// disconnect with the given flags.
void LoopbackTransport::End(Connection& c, uint32_t flags, std::vector<Action>& out)
{
    for (SendReq& s : c.sends)
        out.push_back([d = s.done] { d.routine(d.context, TDI_CONNECTION_RESET, 0); });
    c.sends.clear();
    c.state = State::kEnded;
    c.input_ended = true;
    Event e = EventOf(c, TDI_EVENT_DISCONNECT);
    if (e.handler != nullptr) {
        auto h = reinterpret_cast<TdiDisconnectHandler>(e.handler);
        out.push_back([h, e, ctx = c.context, flags] { h(e.context, ctx, 0, nullptr, 0, nullptr, flags); });
    }
}

void LoopbackTransport::Progress(uint32_t, Connection& c, short revents, std::vector<Action>& out)
{
    // A connect counts as done only when SO_ERROR is 0 and no error or hangup is reported. On
    // failure the connection returns to idle, so Connect can be tried again. A hangup with error 0
    // is reported as TDI_CONN_REFUSED.
    if (c.state == State::kConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0 && !(revents & (POLLERR | POLLHUP))) {
            c.state = State::kConnected;
        } else {
            c.state = State::kIdle;
            close(c.fd);
            c.fd = -1;
        }
        uint32_t status = c.state == State::kConnected ? TDI_SUCCESS : StatusOfErrno(err == 0 ? ECONNREFUSED : err);
        Completion d = c.connect_done;
        c.connect_done = {};
        out.push_back([d, status] { d.routine(d.context, status, 0); });
        return;
    }
    if (c.state != State::kConnected)
        return;
    while ((revents & POLLOUT) && !c.sends.empty()) {
        SendReq& s = c.sends.front();
        // A send with nothing left completes without a system call.
        ssize_t n =
            s.length == s.sent ? 0 : send(c.fd, s.data + s.sent, s.length - s.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            End(c, TDI_DISCONNECT_ABORT, out);
            return;
        }
        s.sent += static_cast<uint32_t>(n);
        // A partial send stays at the front; for example, length 10000 with 6000 sent leaves 4000
        // for the next writable turn.
        if (s.sent < s.length)
            break;
        out.push_back([d = s.done, len = s.length] { d.routine(d.context, TDI_SUCCESS, len); });
        c.sends.pop_front();
    }
    // POLLHUP and POLLERR are included so that recv reports the end of input or the error.
    if ((revents & (POLLIN | POLLHUP | POLLERR)) && !c.input_ended && c.held.empty()) {
        c.held.resize(kReadChunk);
        ssize_t n = recv(c.fd, c.held.data(), kReadChunk, MSG_DONTWAIT);
        if (n > 0) {
            c.held.resize(static_cast<std::size_t>(n));
        } else {
            c.held.clear();
            // An orderly shutdown ends input only; the state stays connected, so queued sends
            // continue.
            if (n == 0) {
                c.input_ended = true;
                Event e = EventOf(c, TDI_EVENT_DISCONNECT);
                if (e.handler != nullptr) {
                    auto h = reinterpret_cast<TdiDisconnectHandler>(e.handler);
                    out.push_back(
                        [h, e, ctx = c.context] { h(e.context, ctx, 0, nullptr, 0, nullptr, TDI_DISCONNECT_RELEASE); });
                }
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                End(c, TDI_DISCONNECT_ABORT, out);
            }
        }
    }
}

// Held bytes go to posted receives first; without one they are indicated.
void LoopbackTransport::Deliver(uint32_t handle, Connection& c, std::vector<Action>& out)
{
    // Fills posted receives in order; for example, 100 held bytes fill a 60-byte receive, and the
    // next receive gets the other 40.
    while (!c.recvs.empty() && !c.held.empty()) {
        RecvReq r = c.recvs.front();
        c.recvs.pop_front();
        uint32_t n = std::min<uint32_t>(r.length, static_cast<uint32_t>(c.held.size()));
        std::memcpy(r.data, c.held.data(), n);
        c.held.erase(c.held.begin(), c.held.begin() + n);
        out.push_back([d = r.done, n] { d.routine(d.context, TDI_SUCCESS, n); });
    }
    if (c.held.empty())
        c.blocked = false;
    // An indication is made only when no receive is posted, none is outstanding, and leftover
    // bytes are not blocked.
    if (!c.held.empty() && !c.blocked && !c.indicating && c.recvs.empty())
        out.push_back(Indication(handle, c));
}

// Captures a pointer into held and the sizes at this moment. The handler runs without the lock,
// and the result is applied afterwards by handle.
LoopbackTransport::Action LoopbackTransport::Indication(uint32_t handle, Connection& c)
{
    Event e = EventOf(c, TDI_EVENT_RECEIVE);
    c.indicating = true;
    auto available = static_cast<uint32_t>(c.held.size());
    uint32_t indicated = std::min(available, kIndicateMax);
    const uint8_t* data = c.held.data();
    void* ctx = c.context;
    return [this, handle, e, ctx, available, indicated, data] {
        uint32_t taken = 0;
        if (e.handler != nullptr) {
            auto h = reinterpret_cast<TdiReceiveHandler>(e.handler);
            h(e.context, ctx, 0, indicated, available, &taken, data);
        }
        std::lock_guard g(lock_);
        auto it = connections_.find(handle);
        if (it == connections_.end())
            return;
        Connection& conn = it->second;
        conn.indicating = false;
        // The amount taken is clamped to what was shown. For example, if 10000 bytes are
        // available, 4096 are indicated and the handler claims 5000, then 4096 are erased and 5904
        // stay blocked for receives.
        taken = std::min(taken, indicated);
        conn.held.erase(conn.held.begin(), conn.held.begin() + taken);
        // Bytes left over wait for the client's receives.
        conn.blocked = !conn.held.empty();
    };
}

// Protocol 6 opens a stream socket and any other value opens a datagram socket; the socket is
// bound at once to the given address.
uint32_t LoopbackTransport::OpenAddress(TDI_REQUEST* req, const uint8_t* address, uint32_t protocol, const uint16_t*)
{
    LoopbackTransport& t = *self_;
    if (!IsIpAddress(address, kTransportAddressSize))
        return TDI_BAD_ADDR;
    int fd = OpenSocket(protocol == 6 ? SOCK_STREAM : SOCK_DGRAM);
    if (fd < 0)
        return TDI_NO_RESOURCES;
    sockaddr_in local = ToSockaddr(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        uint32_t status = StatusOfErrno(errno);
        close(fd);
        return status;
    }
    std::lock_guard g(t.lock_);
    // Addresses and connections draw from one counter, so a handle never names both.
    req->Handle = t.next_handle_++;
    t.addresses_[req->Handle] = Address{fd, protocol, {}};
    return TDI_SUCCESS;
}

// Checks the handle under the lock and queues the close. The answer is pending, and the worker
// completes the request after DoCloses.
uint32_t LoopbackTransport::QueueClose(bool connection, const TDI_REQUEST* req)
{
    {
        std::lock_guard g(lock_);
        bool known = connection ? connections_.count(req->Handle) != 0 : addresses_.count(req->Handle) != 0;
        if (!known)
            return connection ? TDI_INVALID_CONNECTION : TDI_BAD_ADDR;
        closes_.push_back(CloseReq{connection, req->Handle, {req->RequestNotifyObject, req->RequestContext}});
    }
    Poke();
    return TDI_PENDING;
}

uint32_t LoopbackTransport::CloseAddress(TDI_REQUEST* req) { return self_->QueueClose(false, req); }

// Creates an idle connection that holds only its context; no socket exists until Connect.
uint32_t LoopbackTransport::OpenConnection(TDI_REQUEST* req, void* connection_context)
{
    LoopbackTransport& t = *self_;
    std::lock_guard g(t.lock_);
    req->Handle = t.next_handle_++;
    t.connections_[req->Handle].context = connection_context;
    return TDI_SUCCESS;
}

uint32_t LoopbackTransport::CloseConnection(TDI_REQUEST* req) { return self_->QueueClose(true, req); }

uint32_t LoopbackTransport::AssociateAddress(TDI_REQUEST* req, uint32_t address_handle)
{
    LoopbackTransport& t = *self_;
    std::lock_guard g(t.lock_);
    auto c = t.connections_.find(req->Handle);
    if (c == t.connections_.end())
        return TDI_INVALID_CONNECTION;
    if (t.addresses_.count(address_handle) == 0)
        return TDI_BAD_ADDR;
    c->second.address = address_handle;
    return TDI_SUCCESS;
}

// RemoteAddress is a 32-bit reference turned back into a pointer. Only an idle connection on a
// stream address may connect. An immediate connect answers TDI_SUCCESS with no completion call,
// while EINPROGRESS leaves connect_done for Progress.
uint32_t LoopbackTransport::Connect(TDI_REQUEST* req, const uint32_t*, TDI_CONNECTION_INFORMATION* request_info,
                                    TDI_CONNECTION_INFORMATION*)
{
    LoopbackTransport& t = *self_;
    const auto* remote_ta = Ptr<uint8_t>(request_info->RemoteAddress);
    if (!IsIpAddress(remote_ta, request_info->RemoteAddressLength))
        return TDI_BAD_ADDR;
    sockaddr_in remote = ToSockaddr(remote_ta);
    std::lock_guard g(t.lock_);
    auto it = t.connections_.find(req->Handle);
    if (it == t.connections_.end())
        return TDI_INVALID_CONNECTION;
    Connection& c = it->second;
    auto a = t.addresses_.find(c.address);
    if (a == t.addresses_.end())
        return TDI_NOT_ASSOCIATED;
    if (a->second.protocol != 6 || c.state != State::kIdle)
        return TDI_INVALID_CONNECTION;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(a->second.fd, reinterpret_cast<sockaddr*>(&local), &len);
    int fd = OpenSocket(SOCK_STREAM);
    if (fd < 0)
        return TDI_NO_RESOURCES;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        uint32_t status = StatusOfErrno(errno);
        close(fd);
        return status;
    }
    c.fd = fd;
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        c.state = State::kConnected;
        return TDI_SUCCESS;
    }
    if (errno != EINPROGRESS) {
        uint32_t status = StatusOfErrno(errno);
        close(fd);
        c.fd = -1;
        return status;
    }
    c.state = State::kConnecting;
    c.connect_done = {req->RequestNotifyObject, req->RequestContext};
    t.Poke();
    return TDI_PENDING;
}

uint32_t LoopbackTransport::Send(TDI_REQUEST* req, uint16_t, uint32_t length, NDIS_BUFFER* buffer)
{
    LoopbackTransport& t = *self_;
    {
        std::lock_guard g(t.lock_);
        auto it = t.connections_.find(req->Handle);
        if (it == t.connections_.end() || it->second.state != State::kConnected)
            return TDI_INVALID_CONNECTION;
        // The data is not copied: it is read from the buffer's address when sent, so the buffer
        // must stay valid until completion.
        length = std::min(length, buffer->Length);
        it->second.sends.push_back(
            SendReq{{req->RequestNotifyObject, req->RequestContext}, Ptr<uint8_t>(buffer->VirtualAddress), length, 0});
    }
    t.Poke();
    return TDI_PENDING;
}

uint32_t LoopbackTransport::Receive(TDI_REQUEST* req, uint16_t*, uint32_t* length, NDIS_BUFFER* buffer)
{
    LoopbackTransport& t = *self_;
    uint32_t answer = TDI_PENDING;
    {
        std::lock_guard g(t.lock_);
        auto it = t.connections_.find(req->Handle);
        // Connecting and ended connections may post receives; only idle ones are refused.
        if (it == t.connections_.end() || it->second.state == State::kIdle)
            return TDI_INVALID_CONNECTION;
        Connection& c = it->second;
        uint32_t want = std::min(*length, buffer->Length);
        // The fast path copies held bytes only when no indication is outstanding and no earlier
        // receive waits, so bytes keep their order.
        if (!c.held.empty() && !c.indicating && c.recvs.empty()) {
            uint32_t n = std::min<uint32_t>(want, static_cast<uint32_t>(c.held.size()));
            std::memcpy(Ptr<uint8_t>(buffer->VirtualAddress), c.held.data(), n);
            c.held.erase(c.held.begin(), c.held.begin() + n);
            *length = n;
            // With nothing held the thread reads from the socket again: it must not sleep on.
            if (!c.held.empty())
                return TDI_SUCCESS;
            // Clearing blocked and poking lets the thread read from the socket again.
            c.blocked = false;
            answer = TDI_SUCCESS;
        } else {
            c.recvs.push_back(
                RecvReq{{req->RequestNotifyObject, req->RequestContext}, Ptr<uint8_t>(buffer->VirtualAddress), want});
        }
    }
    t.Poke();
    return answer;
}

uint32_t LoopbackTransport::SetEvent(uint32_t address_handle, uint32_t type, TdiEventHandler handler, void* context)
{
    LoopbackTransport& t = *self_;
    std::lock_guard g(t.lock_);
    auto a = t.addresses_.find(address_handle);
    if (a == t.addresses_.end())
        return TDI_BAD_ADDR;
    // One handler per event type per address, shared by every connection associated with it; a
    // second call replaces the first.
    a->second.events[type] = Event{handler, context};
    return TDI_SUCCESS;
}

uint32_t LoopbackTransport::QueryInformation(TDI_REQUEST* req, uint32_t query_type, NDIS_BUFFER* buffer, uint32_t* size,
                                             uint32_t is_connection)
{
    LoopbackTransport& t = *self_;
    if (query_type != TDI_QUERY_ADDRESS_INFO || is_connection != 0)
        return TDI_INVALID_QUERY;
    uint8_t info[4 + kTransportAddressSize] = {};
    // Both the caller's size and the buffer length must hold the four-byte count plus one
    // transport address.
    if (*size < sizeof info || buffer->Length < sizeof info)
        return TDI_BUFFER_TOO_SMALL;
    sockaddr_in local{};
    {
        std::lock_guard g(t.lock_);
        auto a = t.addresses_.find(req->Handle);
        if (a == t.addresses_.end())
            return TDI_BAD_ADDR;
        int fd = a->second.fd;
        // Reports the local endpoint of a connected associated connection when one exists, the
        // last found in map order; otherwise it reports the address's own socket.
        for (auto& [h, c] : t.connections_)
            if (c.address == req->Handle && c.state == State::kConnected)
                fd = c.fd;
        socklen_t len = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    }
    // Activity count, then one IP entry.
    uint32_t one = 1;
    std::memcpy(info, &one, 4);
    std::memcpy(info + 4 + ta::kCount, &one, 4);
    std::memcpy(info + 4 + ta::kLength, &TDI_ADDRESS_LENGTH_IP, 2);
    std::memcpy(info + 4 + ta::kType, &TDI_ADDRESS_TYPE_IP, 2);
    std::memcpy(info + 4 + ta::kPort, &local.sin_port, 2);
    std::memcpy(info + 4 + ta::kAddr, &local.sin_addr, 4);
    std::memcpy(Ptr<uint8_t>(buffer->VirtualAddress), info, sizeof info);
    *size = sizeof info;
    return TDI_SUCCESS;
}

}  // namespace vmm
