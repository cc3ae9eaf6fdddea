/*
 * Holds one socket in the transport state, connected over TCP (dotted address or host name) or SPX
 * (parsed IPX address). SendRaw writes the big-endian length into bytes 0-1 and sends the whole
 * frame. ReceiveRaw reads one frame, grows the CommBuffers for a longer one, and leaves its length
 * in host order. Both hold the socket mutex for the whole frame, so the timer thread's keep-alive
 * cannot put its bytes in the middle of a frame. NetConnect refuses while a socket is open;
 * NetClose frees the slot for the next connect.
 */
#include "client/transport/net.h"

#include "client/session/session_state.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/keep_alive_tick.h"
#include "client/transport/receive_poison.h"
#include "client/transport/socket_mutex.h"
#include "platform/win32/sockets.h"
#include "wire/address.h"
#include "wire/byte_order.h"
#include "wire/frame.h"

#include <array>
#include <cstring>

namespace kel {

namespace {

constexpr uint16_t kLengthWordSize = 2;  // the shortest frame: its length alone

TransportState& Transport() { return Session().transport; }

bool SendAll(const uint8_t* data, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        // send may take only part of what it is given; the loop goes on from where it stopped
        // until all is sent or a call fails.
        int n = w32::send(Transport().serverSocket, reinterpret_cast<const char*>(data + sent), int(length - sent), 0);
        if (n == w32::SOCKET_ERROR)
            return false;
        sent += size_t(n);
    }
    return true;
}

int RecvSome(uint8_t* into, size_t length)
{
    return w32::recv(Transport().serverSocket, reinterpret_cast<char*>(into), int(length), 0);
}

int ConnectTcp(const char* address, uint16_t port)
{
    // A dotted numeric address is used as it is; anything else is looked up by name, and the first
    // address returned is used.
    uint32_t host = w32::inet_addr(address);
    if (host == w32::INADDR_NONE) {
        w32::hostent* h = w32::gethostbyname(address);
        if (!h || !h->h_addr_list || !h->h_addr_list[0]) {
            w32::WSAGetLastError();
            return -2;
        }
        std::memcpy(&host, h->h_addr_list[0], sizeof host);
    }
    auto& t = Transport();
    // The socket is stored before connect, so NetClose closes it even when connect fails.
    t.serverSocket = w32::socket(w32::AF_INET, w32::SOCK_STREAM, w32::IPPROTO_TCP);
    if (t.serverSocket == w32::INVALID_SOCKET)
        return -1;
    w32::sockaddr_in to{};
    to.sin_family = w32::AF_INET;
    // sin_port must be in network order: port 0x1F40 is stored as the bytes 1F 40.
    PutBE16(reinterpret_cast<uint8_t*>(&to.sin_port), port);
    to.sin_addr.s_addr = host;
    // connect's 0 or SOCKET_ERROR is returned; NetConnect turns SOCKET_ERROR into -1.
    return w32::connect(t.serverSocket, reinterpret_cast<const w32::sockaddr*>(&to), sizeof to);
}

// The IPX socket address: family, network number, node number, socket (big-endian).
constexpr int kIpxAddressLength = 14;

int ConnectSpx(const char* address, uint16_t port)
{
    auto& t = Transport();
    t.serverSocket = w32::socket(w32::AF_IPX, w32::SOCK_STREAM, w32::NSPROTO_SPX);
    if (t.serverSocket == w32::INVALID_SOCKET)
        return -1;
    // At most kIpxAddressChars characters of the address are read, even when it lacks a
    // terminator.
    auto ipx = ParseIpxAddress(std::string_view(address, ::strnlen(address, kIpxAddressChars)));
    if (!ipx)
        return -1;
    // The layout is a 2-byte family in host order, a 4-byte network, a 6-byte node and a 2-byte
    // big-endian port, 14 bytes in all; the 16-byte array is zeroed past them.
    std::array<uint8_t, 16> to{};
    PutU16(to.data(), uint16_t(w32::AF_IPX));
    std::memcpy(to.data() + 2, ipx->network.data(), 4);
    std::memcpy(to.data() + 6, ipx->node.data(), 6);
    PutBE16(to.data() + 12, port);
    return w32::connect(t.serverSocket, reinterpret_cast<const w32::sockaddr*>(to.data()), kIpxAddressLength);
}

int ReceiveFrame(uint8_t** buffer, uint16_t capacity)
{
    if (capacity < kHeaderSize)
        return -1;
    uint8_t* buf = *buffer;
    UnpoisonReceiveBuffer(buf, capacity);
    int n = RecvSome(buf, capacity);
    if (n <= 0)
        return -1;
    size_t count = size_t(n);
    // One byte cannot hold the length word, so exactly one more byte is read before the length is
    // taken.
    if (count == 1) {
        if (RecvSome(buf + 1, 1) != 1)
            return -1;
        count = 2;
    }
    const uint16_t frameLength = GetBE16(buf);
    // A first read longer than the frame holds bytes of the next frame and is refused, as is any
    // length below the 2 bytes of the length word itself.
    if (frameLength < kLengthWordSize || count > frameLength)
        return -1;
    if (frameLength > capacity) {
        // GrowCommBuffers copies the old receive buffer, so the bytes read so far carry over when
        // *buffer is that buffer.
        uint8_t* grown = GrowCommBuffers(frameLength);
        if (!grown)
            return -1;
        *buffer = buf = grown;
        capacity = frameLength;
    }
    while (count < frameLength) {
        // When AckDue calls for it, an ack goes out in the middle of the frame, and a failed ack
        // fails the receive.
        if (AckDue(count, frameLength) && !SendAll(AckFrame.data(), AckFrame.size()))
            return -1;
        n = RecvSome(buf + count, frameLength - count);
        if (n <= 0)
            return -1;
        count += size_t(n);
    }
    // The length is rewritten in host order for the readers of the answer.
    PutU16(buf, frameLength);
    PoisonPastFrame(buf, frameLength, capacity);
    return int(count);
}

}  // namespace

int NetInit()
{
    auto& t = Transport();
    if (t.netInitDone)
        return 0;
    if (!t.networkStarted) {
        w32::WSADATA data;
        w32::WSAStartup(w32::MAKEWORD(1, 1), &data);
        t.networkStarted = 1;
    }
    t.serverSocket = w32::INVALID_SOCKET;
    t.netInitDone = 1;
    return 0;
}

int NetConnect(uint16_t protocol, const char* address, uint16_t port)
{
    if (Transport().serverSocket != w32::INVALID_SOCKET)
        return -1;
    int r = protocol == kProtocolNumberTcp ? ConnectTcp(address, port) : ConnectSpx(address, port);
    // SOCKET_ERROR is -1 in Windows Sockets, so a -1 from the connect helpers also lands here; -2
    // passes through unchanged.
    if (r == w32::SOCKET_ERROR) {
        w32::WSAGetLastError();
        return -1;
    }
    return r;
}

int NetClose()
{
    auto& t = Transport();
    if (t.serverSocket != w32::INVALID_SOCKET) {
        // Both directions are shut down before the socket is closed.
        w32::shutdown(t.serverSocket, w32::SD_BOTH);
        w32::closesocket(t.serverSocket);
    }
    t.serverSocket = w32::INVALID_SOCKET;
    return 0;
}

void NetCleanup()
{
    auto& t = Transport();
    if (t.networkStarted) {
        w32::WSACleanup();
        t.networkStarted = 0;
    }
}

int SendRaw(uint8_t* frame, uint16_t length)
{
    // Any frame is at least its 2-byte length word.
    if (length < 2)
        return -1;
    SocketLock();
    PutBE16(frame, length);
    const bool sent = SendAll(frame, length);
    // lastSendTick moves only after a complete send; it is the value the keep-alive's idle check
    // measures against.
    if (sent)
        Transport().lastSendTick = KeepAliveTick();
    SocketUnlock();
    return sent ? length : -1;
}

int ReceiveRaw(uint8_t** buffer, uint16_t capacity)
{
    // The mutex stays held through the whole frame, acks included, so the keep-alive's try-lock
    // fails and waits for a later pass.
    SocketLock();
    int n = ReceiveFrame(buffer, capacity);
    SocketUnlock();
    return n;
}

}  // namespace kel
