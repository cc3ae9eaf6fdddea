/*
 * Wraps the POSIX socket calls used by the Windows sockets layer. Each call makes the system call
 * and turns errno, or a getaddrinfo code, into a Windows error number through WsaFromErrno and
 * WsaFromResolver. Calls cut short by a signal are handled: send and receive are retried through
 * Retrying, and an interrupted connect is waited out through FinishInterruptedConnect. Addresses
 * and ports pass through as given, in network byte order.
 */
#include "platform/win32/posixsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/wsaerror.h"

namespace w32::posix {

namespace {

// Several errno values share one answer. EAGAIN and EINPROGRESS both become WSAEWOULDBLOCK, so a
// non-blocking connect still under way reads as would-block, and EPIPE reads as a reset. Anything
// unlisted becomes WSASYSCALLFAILURE.
int WsaFromErrno(int e)
{
    switch (e) {
    case EINTR: return WSAEINTR;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN:
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSASYSCALLFAILURE;
    }
}

// EAI_NODATA and EAI_ADDRFAMILY are mapped only where the platform defines them. EAI_SYSTEM defers
// to errno, and other codes become WSANO_RECOVERY.
int WsaFromResolver(int code)
{
    switch (code) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_SYSTEM: return WsaFromErrno(errno);
    default: return WSANO_RECOVERY;
    }
}

// A connect interrupted by a signal goes on in the background: wait for it.
int FinishInterruptedConnect(int fd)
{
    // Waits with no time limit until the socket is writable, retrying a poll that a signal
    // interrupts.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR)
            return WsaFromErrno(errno);
    int error = 0;
    socklen_t len = sizeof error;
    // SO_ERROR holds the outcome of the background connect; 0 means it succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        return WsaFromErrno(errno);
    return error == 0 ? 0 : WsaFromErrno(error);
}

// A call that returns a negative count with EINTR is repeated. A count of 0 or more comes back as
// is, with error 0.
template <class Call>
Io Retrying(Call call)
{
    for (;;) {
        ssize_t n = call();
        if (n >= 0)
            return {static_cast<long>(n), 0};
        if (errno != EINTR)
            return {-1, WsaFromErrno(errno)};
    }
}

}  // namespace

int OpenStream(int& error)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        error = WsaFromErrno(errno);
    return fd;
}

void Close(int fd) { ::close(fd); }

// shutdown rather than close, so the descriptor number stays taken while another thread is still
// inside a call on it.
void Abort(int fd) { ::shutdown(fd, SHUT_RDWR); }

int Connect(int fd, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    // The port is stored as given, with no byte swap, so the caller must pass it in network order.
    target.sin_port = port;
    target.sin_addr.s_addr = address;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0)
        return 0;
    // Only EINTR leads to the wait; EINPROGRESS on a non-blocking socket comes back as
    // WSAEWOULDBLOCK.
    return errno == EINTR ? FinishInterruptedConnect(fd) : WsaFromErrno(errno);
}

Io Send(int fd, const char* buf, long len)
{
    // MSG_NOSIGNAL turns a send to a closed peer into EPIPE, and so WSAECONNRESET, instead of a
    // SIGPIPE signal.
    return Retrying([&] { return ::send(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL); });
}

Io Recv(int fd, char* buf, long len)
{
    // A count of 0 means the peer has closed its side.
    return Retrying([&] { return ::recv(fd, buf, static_cast<size_t>(len), 0); });
}

int Shutdown(int fd, int how)
{
    // Maps the Windows values 0, 1 and 2 to receive, send and both.
    static const int posixHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    return ::shutdown(fd, posixHow[how]) == 0 ? 0 : WsaFromErrno(errno);
}

int SetNonBlocking(int fd, bool on)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return WsaFromErrno(errno);
    // Only O_NONBLOCK changes; the other status flags are written back as read.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : WsaFromErrno(errno);
}

bool ParseDotted(const char* text, std::uint32_t& address)
{
    in_addr out{};
    // inet_aton also accepts shorthand forms such as "10.1", not only four dotted parts.
    if (::inet_aton(text, &out) == 0)
        return false;
    address = out.s_addr;
    return true;
}

int Resolve(const char* name, std::string& canonicalName, std::vector<std::uint32_t>& addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // Asks for the canonical name, which only the first result carries; without it the queried
    // name is used.
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    int code = ::getaddrinfo(name, nullptr, &hints, &found);
    if (code != 0)
        return WsaFromResolver(code);
    canonicalName = found->ai_canonname != nullptr ? found->ai_canonname : name;
    addresses.clear();
    // One address per result entry. The SOCK_STREAM hint keeps each address from appearing once
    // per socket type. The list is copied before freeaddrinfo releases it.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next)
        addresses.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return 0;
}

}  // namespace w32::posix
