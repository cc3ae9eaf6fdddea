#include "server/server.h"

#include "server/context.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kelsrv {

namespace {

bool WritePortFile(const std::string& path, uint16_t port)
{
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    const bool written = std::fprintf(f, "%u\n", unsigned(port)) > 0;
    if (std::fclose(f) != 0 || !written)
        return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Joins the connection threads that have ended; called with ctx.mutex held.
void ReapFinished(ServerContext& ctx)
{
    for (auto id : ctx.finishedThreads) {
        auto it = std::find_if(ctx.connectionThreads.begin(), ctx.connectionThreads.end(),
                               [id](const std::thread& t) { return t.get_id() == id; });
        if (it != ctx.connectionThreads.end()) {
            it->join();
            ctx.connectionThreads.erase(it);
        }
    }
    ctx.finishedThreads.clear();
}

constexpr auto kFirstBackOff = std::chrono::milliseconds(10);
constexpr auto kLastBackOff = std::chrono::milliseconds(500);

// Waits after a failed accept (descriptors used up, a connection gone before it was taken),
// longer after each failure in a row; false once the server stops.
bool BackOff(ServerContext& ctx, std::chrono::milliseconds& delay)
{
    std::unique_lock lock(ctx.mutex);
    ctx.stopped.wait_for(lock, delay, [&ctx] { return ctx.stopping; });
    delay = std::min(delay * 2, std::chrono::milliseconds(kLastBackOff));
    return !ctx.stopping;
}

// A receive that waits longer than the idle limit fails, which ends the connection.
void SetIdleLimit(int fd, uint32_t limitMs)
{
    if (limitMs == 0)
        return;
    timeval t{};
    t.tv_sec = time_t(limitMs / 1000);
    t.tv_usec = suseconds_t(limitMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

// How long a connection beyond the cap may wait for each of its frames up to its log-in, and
// how many such connections wait at once; further ones are closed at once.
constexpr uint32_t kRefusalWaitMs = 5000;
constexpr size_t kMaxRefused = 8;

// Serves an accepted connection on a thread of its own, or refuses it when it is beyond the
// cap; called with ctx.mutex held.
void StartConnection(ServerContext& ctx, int fd, uint32_t id, bool refused)
{
    SetIdleLimit(fd, refused ? kRefusalWaitMs : ctx.config.idleLimitMs);
    std::vector<int>& fds = refused ? ctx.refusedFds : ctx.connectionFds;
    fds.push_back(fd);
    ctx.connectionThreads.emplace_back([&ctx, &fds, fd, id, refused] {
        if (refused)
            RefuseConnection(fd, id, ctx);
        else
            ServeConnection(fd, id, ctx);
        std::lock_guard l(ctx.mutex);
        std::erase(fds, fd);
        ::close(fd);
        ctx.finishedThreads.push_back(std::this_thread::get_id());
    });
}

void AcceptLoop(ServerContext& ctx)
{
    uint32_t nextId = 1;
    auto delay = kFirstBackOff;
    for (;;) {
        // Waits for a connection or for Stop, which writes the wake descriptor.
        pollfd ready[2] = {{ctx.listenFd, POLLIN, 0}, {ctx.wakeFd, POLLIN, 0}};
        const int polled = ::poll(ready, 2, -1);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0) {
            if (!BackOff(ctx, delay))
                return;
            continue;
        }
        if (ready[1].revents != 0)
            return;
        const int fd = ::accept(ctx.listenFd, nullptr, nullptr);
        if (fd < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (fd < 0) {
            if (!BackOff(ctx, delay))
                return;
            continue;
        }
        delay = kFirstBackOff;
        std::lock_guard lock(ctx.mutex);
        if (ctx.stopping) {
            ::close(fd);
            return;
        }
        ReapFinished(ctx);
        // Beyond the cap a connection is refused at its log-in; beyond the refusals that may
        // wait, it is closed at once.
        const bool refused = ctx.connectionFds.size() >= ctx.config.maxConnections;
        if (refused && ctx.refusedFds.size() >= kMaxRefused) {
            ::close(fd);
            continue;
        }
        StartConnection(ctx, fd, nextId++, refused);
    }
}

}  // namespace

std::string ApplyPasswordMask(std::string_view text, const kel::PasswordMask& mask)
{
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char(uint8_t(out[i]) ^ mask[i % mask.size()]);
    return out;
}

Server::Server(ServerConfig config) : ctx_(std::make_unique<ServerContext>(std::move(config))) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string& error)
{
    ServerContext& c = *ctx_;
    if (!c.config.logPath.empty() && !c.log.Open(c.config.logPath)) {
        error = "cannot open the frame log " + c.config.logPath + ": " + std::strerror(errno);
        return false;
    }
    // Not blocking: a connection gone between poll and accept leaves accept nothing to wait for.
    c.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (c.listenFd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(c.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(c.config.port);
    socklen_t len = sizeof addr;
    if (::bind(c.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(c.listenFd, 16) != 0 ||
        ::getsockname(c.listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(c.config.port) + ": " + std::strerror(errno);
        ::close(c.listenFd);
        c.listenFd = -1;
        return false;
    }
    c.port = ntohs(addr.sin_port);
    if (!c.config.portFile.empty() && !WritePortFile(c.config.portFile, c.port)) {
        error = "cannot write the port file " + c.config.portFile;
        ::close(c.listenFd);
        c.listenFd = -1;
        return false;
    }
    c.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c.wakeFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        ::close(c.listenFd);
        c.listenFd = -1;
        return false;
    }
    c.acceptThread = std::thread(AcceptLoop, std::ref(c));
    return true;
}

uint16_t Server::Port() const { return ctx_->port; }

void Server::Stop()
{
    ServerContext& c = *ctx_;
    {
        std::lock_guard lock(c.mutex);
        if (c.stopping || c.listenFd < 0)
            return;
        c.stopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(c.wakeFd, &one, sizeof one);
    }
    c.stopped.notify_all();
    c.acceptThread.join();
    ::close(c.listenFd);
    ::close(c.wakeFd);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(c.mutex);
        for (const auto* fds : {&c.connectionFds, &c.refusedFds})
            for (int fd : *fds)
                ::shutdown(fd, SHUT_RDWR);
        threads.swap(c.connectionThreads);
    }
    for (auto& t : threads)
        t.join();
}

Observations Server::Seen() const
{
    std::lock_guard lock(ctx_->mutex);
    return ctx_->seen;
}

std::optional<Table> Server::Stored(std::string_view owner, std::string_view name) const
{
    std::shared_ptr<StoredTable> t = ctx_->catalogue.Find(owner, name);
    if (!t)
        return std::nullopt;
    std::lock_guard lock(t->mutex);
    return t->data;
}

}  // namespace kelsrv
