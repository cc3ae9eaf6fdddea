// Win32 stand-in: Windows Sockets 1.1 over POSIX sockets, stream sockets over
// IPv4 only. Every call except WSAStartup and WSAGetLastError fails with
// WSANOTINITIALISED unless the library is started; the final WSACleanup
// closes every socket still open. No call raises SIGPIPE.
#pragma once

#include <cstdint>

#include "platform/win32/handle.h"
#include "platform/win32/wsaerror.h"

// Several names below are macros of the POSIX socket headers: this header and
// those cannot meet in one source file.
#if defined(AF_INET) || defined(SOCK_STREAM) || defined(FIONBIO) || defined(INADDR_NONE)
#error "platform/win32/sockets.h cannot share a source file with the POSIX socket headers"
#endif

namespace w32 {

using SOCKET = std::uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int AF_INET = 2;
inline constexpr int AF_IPX = 6;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int NSPROTO_SPX = 1256;

inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

inline constexpr long FIONBIO = static_cast<long>(0x8004667EL);
inline constexpr std::uint32_t INADDR_NONE = 0xFFFFFFFF;

inline constexpr WORD MAKEWORD(int low, int high) { return static_cast<WORD>((low & 0xFF) | ((high & 0xFF) << 8)); }

struct WSADATA {
    WORD wVersion;      // version the caller will use
    WORD wHighVersion;  // highest version offered
};

// The socket address as Windows lays it out: 16 bytes, family in host order,
// port and address in network byte order.
struct in_addr {
    std::uint32_t s_addr;
};
struct sockaddr {
    std::uint16_t sa_family;
    char sa_data[14];
};
struct sockaddr_in {
    std::uint16_t sin_family;
    std::uint16_t sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr) == 16);

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;  // addresses in network byte order, null-terminated
};

// Starts the library (counted). Versions below 1.0 give WSAVERNOTSUPPORTED;
// anything else is served as 1.1.
int WSAStartup(WORD versionRequested, WSADATA* data);
// Undoes one WSAStartup; the last one closes every open socket.
int WSACleanup();
// The calling thread's last socket error.
int WSAGetLastError();

// AF_INET stream sockets (protocol 0 or IPPROTO_TCP) only: IPX/SPX does not
// exist here (WSAEAFNOSUPPORT).
SOCKET socket(int af, int type, int protocol);
int connect(SOCKET s, const sockaddr* name, int namelen);
// flags must be 0.
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
// FIONBIO only: *argp non-zero switches the socket to non-blocking mode.
int ioctlsocket(SOCKET s, long cmd, std::uint32_t* argp);

// Dotted address in network byte order, or INADDR_NONE.
std::uint32_t inet_addr(const char* text);
// IPv4 addresses of a host name; the answer is the calling thread's and lasts
// until its next call. nullptr on failure.
hostent* gethostbyname(const char* name);

}  // namespace w32
