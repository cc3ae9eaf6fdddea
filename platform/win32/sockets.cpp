/*
 * Implements Windows Sockets 1.1 calls on top of the posix wrappers. openSockets maps each SOCKET
 * (the descriptor number) to a shared Socket record under tableMutex, and startCount gates the
 * socket calls. A call copies the shared_ptr under the lock and then works outside the lock. This
 * lets closesocket or WSACleanup drop the entry while another thread still uses the socket;
 * ~Socket closes the descriptor when the last copy goes. Failures store a per-thread code through
 * Fail, which WSAGetLastError reads.
 */
#include "platform/win32/sockets.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/posixsock.h"

namespace w32 {

namespace {

// One open socket. The descriptor is closed when the last user lets go, so a
// call still running on another thread never meets a reused descriptor.
struct Socket {
    // Also the SOCKET value and map key; descriptor numbers are unique among open descriptors.
    int fd;
    // Set by shutdown with SD_SEND or SD_BOTH; send checks it before touching the descriptor.
    bool sendShut = false;
    explicit Socket(int d) : fd(d) {}
    ~Socket() { posix::Close(fd); }
};
using SocketRef = std::shared_ptr<Socket>;

std::mutex tableMutex;
// WSAStartup calls not yet undone by WSACleanup.
int startCount = 0;
std::map<SOCKET, SocketRef> openSockets;
// Success never clears it; each thread sees only its own failures.
thread_local int lastError = 0;

// Returns SOCKET_ERROR so callers can write return Fail(e); callers returning other types discard
// it with the comma operator.
int Fail(int error)
{
    lastError = error;
    return SOCKET_ERROR;
}

bool Started()
{
    std::lock_guard lock(tableMutex);
    if (startCount == 0)
        lastError = WSANOTINITIALISED;
    return startCount > 0;
}

// The socket behind s; null (last error set) when the library is not started
// or s is no open socket.
SocketRef Lookup(SOCKET s)
{
    std::lock_guard lock(tableMutex);
    if (startCount == 0) {
        lastError = WSANOTINITIALISED;
        return nullptr;
    }
    auto it = openSockets.find(s);
    if (it == openSockets.end()) {
        lastError = WSAENOTSOCK;
        return nullptr;
    }
    return it->second;
}

// Called with a socket already out of the table: a call still using it on
// another thread is woken, the descriptor closes with its last user.
void Retire(const SocketRef& ref)
{
    // ref itself is one owner, so a count above one means a call elsewhere still holds the socket,
    // and only then is posix::Abort used.
    if (ref.use_count() > 1)
        posix::Abort(ref->fd);
}

int Result(const posix::Io& io) { return io.count >= 0 ? static_cast<int>(io.count) : Fail(io.error); }

// Checks shared by send and recv; null when the call fails at once.
SocketRef ForTransfer(SOCKET s, const char* buf, int len, int flags)
{
    SocketRef ref = Lookup(s);
    if (!ref)
        return nullptr;
    // Tested after Lookup, so a library that is not started or a bad socket is reported first.
    if (flags != 0)
        return Fail(WSAEOPNOTSUPP), nullptr;
    // A null buf is accepted when len is 0.
    if (len < 0 || (buf == nullptr && len > 0))
        return Fail(WSAEFAULT), nullptr;
    return ref;
}

// Backs every pointer in entry: h_name points into name, and h_addr_list into addressList, whose
// items point into addresses.
struct HostAnswer {
    std::string name;
    std::vector<std::uint32_t> addresses;
    std::vector<char*> addressList;
    char* noAliases[1] = {nullptr};
    hostent entry{};
};
thread_local HostAnswer hostAnswer;

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data)
{
    // The low byte is the major version: MAKEWORD(0, 9) is rejected, while MAKEWORD(2, 2) is
    // accepted and served as 1.1.
    if ((versionRequested & 0xFF) == 0)
        return WSAVERNOTSUPPORTED;
    if (data == nullptr)
        return WSAEFAULT;
    data->wVersion = MAKEWORD(1, 1);
    data->wHighVersion = MAKEWORD(1, 1);
    std::lock_guard lock(tableMutex);
    ++startCount;
    return 0;
}

int WSACleanup()
{
    std::map<SOCKET, SocketRef> closing;
    {
        std::lock_guard lock(tableMutex);
        if (startCount == 0)
            return Fail(WSANOTINITIALISED);
        // Only the final cleanup empties the table; the sockets are retired outside the lock.
        if (--startCount == 0)
            closing.swap(openSockets);
    }
    for (auto& entry : closing)
        Retire(entry.second);
    return 0;
}

int WSAGetLastError() { return lastError; }

SOCKET socket(int af, int type, int protocol)
{
    if (!Started())
        return INVALID_SOCKET;
    if (af != AF_INET)
        return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
    if (type != SOCK_STREAM)
        return Fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
    if (protocol != 0 && protocol != IPPROTO_TCP)
        return Fail(WSAEPROTONOSUPPORT), INVALID_SOCKET;
    int error = 0;
    int fd = posix::OpenStream(error);
    if (fd < 0)
        return Fail(error), INVALID_SOCKET;
    auto ref = std::make_shared<Socket>(fd);
    // Checked again because WSACleanup may have run since Started; ref then dies here and closes
    // the descriptor.
    std::lock_guard lock(tableMutex);
    if (startCount == 0)
        return Fail(WSANOTINITIALISED), INVALID_SOCKET;
    openSockets[static_cast<SOCKET>(fd)] = std::move(ref);
    return static_cast<SOCKET>(fd);
}

int connect(SOCKET s, const sockaddr* name, int namelen)
{
    SocketRef ref = Lookup(s);
    if (!ref)
        return SOCKET_ERROR;
    // Copying into a local record avoids relying on the alignment of name.
    if (name == nullptr || namelen < static_cast<int>(sizeof(sockaddr_in)))
        return Fail(WSAEFAULT);
    sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != AF_INET)
        return Fail(WSAEAFNOSUPPORT);
    // Address and port go on in network byte order, as stored.
    int error = posix::Connect(ref->fd, in.sin_addr.s_addr, in.sin_port);
    return error == 0 ? 0 : Fail(error);
}

int send(SOCKET s, const char* buf, int len, int flags)
{
    SocketRef ref = ForTransfer(s, buf, len, flags);
    if (!ref)
        return SOCKET_ERROR;
    if (ref->sendShut)
        return Fail(WSAESHUTDOWN);
    return Result(posix::Send(ref->fd, buf, len));
}

int recv(SOCKET s, char* buf, int len, int flags)
{
    SocketRef ref = ForTransfer(s, buf, len, flags);
    if (!ref)
        return SOCKET_ERROR;
    return Result(posix::Recv(ref->fd, buf, len));
}

int shutdown(SOCKET s, int how)
{
    SocketRef ref = Lookup(s);
    if (!ref)
        return SOCKET_ERROR;
    // Accepts SD_RECEIVE, SD_SEND or SD_BOTH only.
    if (how < SD_RECEIVE || how > SD_BOTH)
        return Fail(WSAEINVAL);
    int error = posix::Shutdown(ref->fd, how);
    if (error != 0)
        return Fail(error);
    if (how != SD_RECEIVE)
        ref->sendShut = true;
    return 0;
}

int closesocket(SOCKET s)
{
    SocketRef ref;
    {
        std::lock_guard lock(tableMutex);
        if (startCount == 0)
            return Fail(WSANOTINITIALISED);
        auto it = openSockets.find(s);
        if (it == openSockets.end())
            return Fail(WSAENOTSOCK);
        // Once erased, no new lookup can find the socket, and Retire runs outside the lock.
        ref = std::move(it->second);
        openSockets.erase(it);
    }
    Retire(ref);
    return 0;
}

int ioctlsocket(SOCKET s, long cmd, std::uint32_t* argp)
{
    SocketRef ref = Lookup(s);
    if (!ref)
        return SOCKET_ERROR;
    if (cmd != FIONBIO)
        return Fail(WSAEINVAL);
    if (argp == nullptr)
        return Fail(WSAEFAULT);
    // Zero passes false, which switches the socket back to blocking.
    int error = posix::SetNonBlocking(ref->fd, *argp != 0);
    return error == 0 ? 0 : Fail(error);
}

std::uint32_t inet_addr(const char* text)
{
    std::uint32_t address = INADDR_NONE;
    if (!Started() || text == nullptr || !posix::ParseDotted(text, address))
        return INADDR_NONE;
    return address;
}

hostent* gethostbyname(const char* name)
{
    if (!Started())
        return nullptr;
    if (name == nullptr)
        return Fail(WSAEFAULT), nullptr;
    HostAnswer& answer = hostAnswer;
    int error = posix::Resolve(name, answer.name, answer.addresses);
    if (error != 0)
        return Fail(error), nullptr;
    // Rebuilt after each Resolve because addresses may have reallocated and left the old pointers
    // stale.
    answer.addressList.clear();
    for (auto& address : answer.addresses)
        answer.addressList.push_back(reinterpret_cast<char*>(&address));
    answer.addressList.push_back(nullptr);
    // h_length is 4 bytes per IPv4 address; noAliases holds only the terminating null.
    answer.entry =
        hostent{answer.name.data(), answer.noAliases, static_cast<short>(AF_INET), 4, answer.addressList.data()};
    return &answer.entry;
}

}  // namespace w32
