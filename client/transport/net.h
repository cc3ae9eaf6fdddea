// The one stream socket to the server and the framing of every message by its
// two-byte big-endian length. SendRaw and ReceiveRaw hold the SocketMutex.
#pragma once

#include <cstdint>

namespace kel {

constexpr uint16_t kProtocolNumberTcp = 1;  // any other protocol number is IPX/SPX

int NetInit();  // 0 always; starts Windows Sockets once per process
// 0 connected; -1 failure or a socket is already open; -2 the host name does not resolve.
int NetConnect(uint16_t protocol, const char* address, uint16_t port);
int NetClose();     // 0
void NetCleanup();  // releases Windows Sockets; NetInit does not start it again

// Writes the length big-endian into bytes 0-1 and sends the frame; the length, or -1.
int SendRaw(uint8_t* frame, uint16_t length);
// Reads one answer frame into *buffer (growing the CommBuffers when it is longer than
// `capacity`, which then replaces *buffer), acknowledging every 8192 bytes while more
// is to come. Leaves the length little-endian in bytes 0-1. The byte count, or -1 when
// the socket fails, the peer closes, the length word is below 2, more than the frame
// arrives, or the buffers cannot grow. Frames without a header (memo pieces, the
// server's go-ahead) pass; the request exchange refuses them as answers.
int ReceiveRaw(uint8_t** buffer, uint16_t capacity);

}  // namespace kel
