/*
 * POSIX socket calls for a peer on 127.0.0.1. Listen binds a port chosen by the system and reports
 * it in host byte order; the other calls accept, read, write and close without time-outs.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

int Listen(std::uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the system choose a port, and getsockname reads it back; on failure the result
    // is -1 and port is left unchanged.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

int Accept(int listener) { return ::accept(listener, nullptr, nullptr); }

void Reset(int fd)
{
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

void Close(int fd) { ::close(fd); }

long Read(int fd, char* buf, long len) { return ::recv(fd, buf, static_cast<size_t>(len), 0); }

bool WriteAll(int fd, const char* buf, long len)
{
    while (len > 0) {
        // send may take only part of the buffer, so the loop moves on by what it sent.
        // MSG_NOSIGNAL turns a closed peer into a false return instead of SIGPIPE.
        ssize_t n = ::send(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        buf += n;
        len -= n;
    }
    return true;
}

}  // namespace loopback
