/*
 * Tests the w32 socket layer against a loopback peer. The fixture starts the library at version
 * 1.1 and opens a listener on 127.0.0.1. Connected then pairs a client socket with the peer the
 * listener accepts. Each test drives the client with Winsock-style calls and checks the results
 * and WSAGetLastError codes, while the loopback helpers read, write, close or reset the other end.
 * TearDown calls WSACleanup until it fails, so startups a test leaves behind do not reach the next
 * test.
 */
#include "platform/win32/sockets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "loopback.h"
#include "watchdog.h"

using namespace w32;

namespace {

// The library started once, a peer listening on 127.0.0.1.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        // The library answers a 1.1 request with exactly 0x0101 in wVersion.
        EXPECT_EQ(data.wVersion, 0x0101);
        // port_ starts at 0 and must hold the listening port after this call, because Connected
        // connects to Address(port_).
        listener_ = loopback::Listen(port_);
        ASSERT_GE(listener_, 0);
    }
    void TearDown() override
    {
        // peer_ stays -1 until Connected accepts. Tests that close or reset the peer themselves
        // set it back to -1, so it is not closed twice.
        if (peer_ >= 0)
            loopback::Close(peer_);
        loopback::Close(listener_);
        // WSACleanup returns 0 while startups are still counted, so this loop brings the count to
        // zero whatever the test left. For example, a test that started the library once more
        // leaves two counted startups: two cleanups succeed and the third fails.
        while (WSACleanup() == 0) {
        }
    }

    sockaddr_in Address(std::uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Swaps the two bytes into network order by hand, so the value 0x1F90 becomes 0x901F.
        a.sin_port = static_cast<std::uint16_t>((port >> 8) | (port << 8));  // network order
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        return a;
    }
    // A client socket connected to the accepted peer_.
    SOCKET Connected()
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        sockaddr_in a = Address(port_);
        // 16 is the size of sockaddr_in. ConnectToClosedPortIsRefused shows that a length of 15 is
        // refused with WSAEFAULT.
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), 16), 0) << WSAGetLastError();
        // connect has already completed against the listening socket, so Accept takes that pending
        // connection and peer_ becomes its far end.
        peer_ = loopback::Accept(listener_);
        EXPECT_GE(peer_, 0);
        return s;
    }

    // Aborts the process when a test, including SetUp and TearDown, runs past 20 s, so a blocked
    // connect or recv fails the run instead of hanging it.
    Watchdog watchdog_{std::chrono::seconds(20)};
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int peer_ = -1;
};

// No fixture here, so no startup has happened: both socket and WSACleanup fail with
// WSANOTINITIALISED, and version 0.1 is refused.
TEST(SocketStartup, CallsBeforeStartupFail)
{
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSADATA data{};
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 1), &data), WSAVERNOTSUPPORTED);
}

// Startups nest. The first cleanup leaves the library up, so socket still works. A 2.2 request is
// accepted, but wVersion still reports 1.1.
TEST(SocketStartup, StartupsAreCounted)
{
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(WSACleanup(), 0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(WSACleanup(), 0);
    // Once the second cleanup brings the count to zero, the socket opened between the two cleanups
    // can no longer be closed.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(SocketTest, AfterCleanupEverySocketCallFailsAndSocketsAreClosed)
{
    SOCKET s = Connected();
    // This one cleanup balances SetUp's startup, so the library goes down while s is still
    // connected.
    ASSERT_EQ(WSACleanup(), 0);

    // The peer sees the connection end.
    char byte;
    // Read returning 0 means the peer saw an orderly end, so the cleanup closed s.
    EXPECT_EQ(loopback::Read(peer_, &byte, 1), 0);

    char buf[4] = {};
    std::uint32_t on = 1;
    sockaddr_in a = Address(port_);
    // Each call runs while the array is initialised, in listed order, and records only whether it
    // failed. The loop then names any call that did not fail.
    struct Call {
        const char* name;
        bool failed;
    } calls[] = {
        {"socket", socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) == INVALID_SOCKET},
        {"connect", connect(s, reinterpret_cast<sockaddr*>(&a), 16) == SOCKET_ERROR},
        {"send", send(s, buf, 1, 0) == SOCKET_ERROR},
        {"recv", recv(s, buf, 1, 0) == SOCKET_ERROR},
        {"shutdown", shutdown(s, SD_BOTH) == SOCKET_ERROR},
        {"closesocket", closesocket(s) == SOCKET_ERROR},
        {"ioctlsocket", ioctlsocket(s, FIONBIO, &on) == SOCKET_ERROR},
        {"inet_addr", inet_addr("127.0.0.1") == INADDR_NONE},
        {"gethostbyname", gethostbyname("localhost") == nullptr},
        {"WSACleanup", WSACleanup() == SOCKET_ERROR},
    };
    for (const auto& call : calls) {
        EXPECT_TRUE(call.failed) << call.name;
    }
    // Only the last error is checked, and it comes from WSACleanup, the final entry.
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    // A new start does not bring the old socket back.
    WSADATA data{};
    // The restart gives a count of one, which TearDown's loop ends. s stays unknown, so send
    // reports WSAENOTSOCK rather than WSANOTINITIALISED.
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(send(s, buf, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(SocketTest, SendAndReceiveBothWays)
{
    SOCKET s = Connected();
    // The explicit length 4 leaves out the array's terminating NUL, and the zero bytes must arrive
    // unchanged.
    const char request[] = "\x00\x04\x00\x00";
    ASSERT_EQ(send(s, request, 4, 0), 4);
    char got[4];
    ASSERT_EQ(loopback::Read(peer_, got, 4), 4);
    EXPECT_EQ(std::memcmp(got, request, 4), 0);

    ASSERT_TRUE(loopback::WriteAll(peer_, "\x00\x02", 2));
    char answer[8] = {};
    // Asks for exactly the 2 bytes the peer wrote, not the whole 8-byte buffer.
    ASSERT_EQ(recv(s, answer, 2, 0), 2);
    EXPECT_EQ(std::memcmp(answer, "\x00\x02", 2), 0);

    // An orderly end of the peer reads as 0.
    loopback::Close(peer_);
    // Cleared so that TearDown does not close the peer a second time.
    peer_ = -1;
    EXPECT_EQ(recv(s, answer, sizeof answer, 0), 0);
    EXPECT_EQ(closesocket(s), 0);
    // The first close removed the socket, so a second close reports WSAENOTSOCK.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(SocketTest, ShutdownSendEndsTheStreamAndRefusesFurtherSends)
{
    SOCKET s = Connected();
    // SD_SEND ends only the client's sending side. The peer reads end of stream, and later sends
    // fail with WSAESHUTDOWN.
    ASSERT_EQ(shutdown(s, SD_SEND), 0);
    char byte;
    EXPECT_EQ(loopback::Read(peer_, &byte, 1), 0);
    EXPECT_EQ(send(s, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    // 3 is past SD_BOTH, the largest shutdown mode, and is refused with WSAEINVAL.
    EXPECT_EQ(shutdown(s, 3), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(SocketTest, SendToResetConnectionFailsWithoutSignal)
{
    SOCKET s = Connected();
    // The peer aborts the connection instead of ending it in order, so recv fails with
    // WSAECONNRESET instead of returning 0.
    loopback::Reset(peer_);
    peer_ = -1;
    char buf[16];
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    // The connection is gone: a send must fail, not raise SIGPIPE.
    EXPECT_EQ(send(s, "\x00\x02", 2, 0), SOCKET_ERROR);
    // The reset persists: the send after the failed recv reports the same code.
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST_F(SocketTest, ConnectToClosedPortIsRefused)
{
    std::uint16_t freePort = 0;
    // Listening and closing at once gives a port with no listener, so the connect below is
    // refused.
    int other = loopback::Listen(freePort);
    loopback::Close(other);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Address(freePort);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), 16), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    // On the same socket, after the refused attempt, a length one short of sockaddr_in gives
    // WSAEFAULT.
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), 15), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // Closed here because the fixture does not track this socket.
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(SocketTest, NonBlockingSwitch)
{
    SOCKET s = Connected();
    std::uint32_t on = 1, off = 0;
    char buf[4];
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    // The peer has written nothing yet, so a non-blocking recv fails with WSAEWOULDBLOCK instead
    // of waiting.
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &off), 0);
    // Blocking mode is back on, so recv waits for these two bytes whichever thread runs first. The
    // watchdog bounds that wait.
    std::thread writer([this] { loopback::WriteAll(peer_, "ab", 2); });
    EXPECT_EQ(recv(s, buf, 2, 0), 2);  // blocks until the bytes come
    writer.join();
    // An ioctl command other than FIONBIO is refused with WSAEINVAL.
    EXPECT_EQ(ioctlsocket(s, 0x4004667F, &on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(SocketTest, OnlyTcpStreamSocketsExist)
{
    struct Case {
        int af, type, protocol, error;
    } cases[] = {
        {AF_IPX, SOCK_STREAM, NSPROTO_SPX, WSAEAFNOSUPPORT},
        {AF_INET, 2, 0, WSAESOCKTNOSUPPORT},
        {AF_INET, SOCK_STREAM, 17, WSAEPROTONOSUPPORT},
    };
    for (const auto& c : cases) {
        // Each case fails with its own error: a family other than AF_INET, a type other than
        // SOCK_STREAM, or a protocol other than TCP.
        EXPECT_EQ(socket(c.af, c.type, c.protocol), INVALID_SOCKET) << c.af << " " << c.type;
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
}

TEST_F(SocketTest, CloseWakesAReceiveBlockedOnAnotherThread)
{
    SOCKET s = Connected();
    // result starts at 1, which the final check rejects, so the check passes only once recv has
    // returned 0 or SOCKET_ERROR.
    int result = 1;
    std::thread reader([&] {
        char buf[4];
        result = recv(s, buf, sizeof buf, 0);
    });
    // Closing before the reader blocks is fine too: its recv then fails at once.
    EXPECT_EQ(closesocket(s), 0);
    // join returns only after recv does, so a close that failed to wake the reader would hang here
    // until the watchdog aborts.
    reader.join();
    EXPECT_LE(result, 0);
}

TEST_F(SocketTest, LastErrorBelongsToTheThread)
{
    EXPECT_EQ(send(12345, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    int other = -1;
    // A new thread reads 0, so the WSAENOTSOCK set on this thread is not visible to it.
    std::thread([&] { other = WSAGetLastError(); }).join();
    EXPECT_EQ(other, 0);
}

TEST_F(SocketTest, AddressesAndHostNames)
{
    // The result is in network order: in memory the first byte is 127 and the last is 1.
    std::uint32_t a = inet_addr("127.0.0.1");
    unsigned char bytes[4];
    std::memcpy(bytes, &a, 4);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[3], 1);
    // An empty text, a name and an octet above 255 each give INADDR_NONE.
    for (const char* notDotted : {"", "kelhost", "1.2.3.256"}) {
        EXPECT_EQ(inet_addr(notDotted), INADDR_NONE) << notDotted;
    }

    hostent* h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    EXPECT_EQ(static_cast<unsigned char>(h->h_addr_list[0][0]), 127);

    EXPECT_EQ(gethostbyname(""), nullptr);
    int error = WSAGetLastError();
    // An empty name yields no entry, and any error from WSAHOST_NOT_FOUND to WSANO_DATA is
    // accepted.
    EXPECT_TRUE(error >= WSAHOST_NOT_FOUND && error <= WSANO_DATA) << error;
}

}  // namespace
