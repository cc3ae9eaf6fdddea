// POSIX side of the socket tests: a peer on 127.0.0.1. Kept in its own file,
// since the POSIX socket headers and the stand-in's sockets.h cannot meet.
#pragma once

#include <cstdint>

namespace loopback {

// A listening socket on 127.0.0.1 with a free port (host byte order).
int Listen(std::uint16_t& port);
int Accept(int listener);
// Closes with a reset instead of an orderly end.
void Reset(int fd);
void Close(int fd);
long Read(int fd, char* buf, long len);
bool WriteAll(int fd, const char* buf, long len);

}  // namespace loopback
