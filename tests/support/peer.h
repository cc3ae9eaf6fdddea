// POSIX side of the client tests: a scripted server on 127.0.0.1 that reads and
// writes raw bytes with time-outs. Kept apart from the stand-in's sockets.h.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;

class Listener {
public:
    Listener();
    ~Listener();
    uint16_t port() const { return port_; }
    int Accept(int timeoutMs = 5000);  // the connection's descriptor, or -1

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Exactly n bytes within the time-out; empty when they do not come.
std::optional<Bytes> ReadExactly(int fd, size_t n, int timeoutMs = 5000);
// One whole frame by its big-endian length.
std::optional<Bytes> ReadFrame(int fd, int timeoutMs = 5000);
// True when bytes (or the end of the stream) arrive within the time-out.
bool Readable(int fd, int timeoutMs);
bool Write(int fd, const Bytes& bytes);
void Close(int fd);
void Reset(int fd);  // closes with a reset
void ShutdownWrite(int fd);

// A port on 127.0.0.1 where nothing listens.
uint16_t UnusedPort();

}  // namespace peer
