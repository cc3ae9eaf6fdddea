// Internal: the POSIX socket calls behind the Windows Sockets stand-in. Kept
// apart because the POSIX headers define macros that clash with sockets.h.
// Failures come back as Windows socket error numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace w32::posix {

struct Io {
    long count;  // bytes moved, -1 on failure
    int error;   // Windows error number when count is -1
};

// An IPv4 stream socket, close-on-exec. Returns the descriptor or -1.
int OpenStream(int& error);
void Close(int fd);
// Wakes a call blocked on fd on another thread.
void Abort(int fd);
// Address and port in network byte order. 0 or the error.
int Connect(int fd, std::uint32_t address, std::uint16_t port);
Io Send(int fd, const char* buf, long len);
Io Recv(int fd, char* buf, long len);
// how: 0 receive, 1 send, 2 both. 0 or the error.
int Shutdown(int fd, int how);
int SetNonBlocking(int fd, bool on);
// Dotted IPv4 address in network byte order; false when it is none.
bool ParseDotted(const char* text, std::uint32_t& address);
// 0 or the error.
int Resolve(const char* name, std::string& canonicalName, std::vector<std::uint32_t>& addresses);

}  // namespace w32::posix
