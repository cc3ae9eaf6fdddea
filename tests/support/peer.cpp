/*
 * Blocking socket helpers for a scripted peer on 127.0.0.1. Listener binds a port chosen by the
 * system and hands out accepted descriptors, while the free functions move raw bytes. Every read
 * first waits through Readable, so a silent or closed peer makes ReadExactly and ReadFrame return
 * empty instead of hanging. ReadFrame builds on ReadExactly: it reads a two-byte big-endian length
 * that counts itself, then the rest of the frame. Write, Close, Reset and ShutdownWrite let a test
 * end a connection in different ways.
 */
#include "tests/support/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace peer {

Listener::Listener()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding with port 0 lets the system pick a free port, and getsockname reads it back; if any
    // step fails, port_ stays 0.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
}

Listener::~Listener()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int Listener::Accept(int timeoutMs)
{
    // Waiting first means a time-out returns -1 rather than blocking inside accept4.
    if (!Readable(fd_, timeoutMs))
        return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool Readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    do
        r = ::poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

std::optional<Bytes> ReadExactly(int fd, size_t n, int timeoutMs)
{
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
        if (!Readable(fd, timeoutMs))
            return std::nullopt;
        ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        // A return of 0 is the peer's orderly end; like an error, it makes the whole read empty,
        // even if some bytes already came.
        if (r <= 0)
            return std::nullopt;
        got += size_t(r);
    }
    return out;
}

std::optional<Bytes> ReadFrame(int fd, int timeoutMs)
{
    auto head = ReadExactly(fd, 2, timeoutMs);
    if (!head)
        return std::nullopt;
    // Bytes 0x00 0x0A give a length of 10, so 8 more bytes follow; the length counts its own two
    // bytes, which is why values below 2 are refused.
    const size_t length = size_t((*head)[0] << 8 | (*head)[1]);
    if (length < 2)
        return std::nullopt;
    auto rest = ReadExactly(fd, length - 2, timeoutMs);
    if (!rest)
        return std::nullopt;
    head->insert(head->end(), rest->begin(), rest->end());
    return head;
}

bool Write(int fd, const Bytes& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, so send fails and Write returns
        // false.
        ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        sent += size_t(r);
    }
    return true;
}

void Close(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

void Reset(int fd)
{
    // Linger on with a time of 0 makes close drop any unsent data and send a reset instead of an
    // orderly end.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

void ShutdownWrite(int fd) { ::shutdown(fd, SHUT_WR); }

uint16_t UnusedPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The system picks a free port for port 0; once the socket is closed, nothing holds that port.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

}  // namespace peer
