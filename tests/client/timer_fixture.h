// Fixtures of the timer tests: a fake millisecond clock, a fresh timer state and a
// client socket connected to a peer on 127.0.0.1.
#pragma once

#include "client/session/session_state.h"
#include "client/timer/timer.h"
#include "client/transport/keep_alive_tick.h"
#include "client/transport/socket_mutex.h"
#include "platform/win32/sockets.h"
#include "platform/win32/sync.h"
#include "platform/win32/threads.h"
#include "platform/win32/tick.h"
#include "tests/win32/loopback.h"
#include "tests/win32/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace timertest {

inline std::atomic<uint32_t> fakeNow{0};
inline w32::DWORD FakeTick() { return fakeNow.load(); }

// The timer state as before the first log-in, with the tick from fakeNow.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kel::Session().timer = kel::TimerState{};
        fakeNow = 1;
        w32::SetTickSource(FakeTick);
    }
    void TearDown() override
    {
        kel::TimerStop();
        kel::Session().timer = kel::TimerState{};
        w32::SetTickSource(nullptr);
        w32::SetMutexCreationFails(false);
        w32::SetThreadCreationFails(false);
    }
    Watchdog watchdog_{std::chrono::seconds(20)};
};

// A client socket in serverSocket, connected to peer_.
class SocketPair {
public:
    SocketPair()
    {
        w32::WSADATA data{};
        EXPECT_EQ(w32::WSAStartup(w32::MAKEWORD(1, 1), &data), 0);
        uint16_t port = 0;
        listener_ = loopback::Listen(port);
        EXPECT_GE(listener_, 0);
        client_ = w32::socket(w32::AF_INET, w32::SOCK_STREAM, w32::IPPROTO_TCP);
        w32::sockaddr_in a{};
        a.sin_family = w32::AF_INET;
        a.sin_port = static_cast<uint16_t>((port >> 8) | (port << 8));
        a.sin_addr.s_addr = w32::inet_addr("127.0.0.1");
        EXPECT_EQ(w32::connect(client_, reinterpret_cast<w32::sockaddr*>(&a), sizeof a), 0);
        peer_ = loopback::Accept(listener_);
        EXPECT_GE(peer_, 0);
        kel::Session().transport.serverSocket = client_;
    }
    ~SocketPair()
    {
        kel::Session().transport.serverSocket = w32::INVALID_SOCKET;
        w32::closesocket(client_);
        loopback::Close(peer_);
        loopback::Close(listener_);
        w32::WSACleanup();
    }
    w32::SOCKET Client() const { return client_; }
    int Peer() const { return peer_; }

    // Everything the client sent before this call: the client sends a marker
    // byte and the peer reads up to it, so nothing depends on timing.
    std::string SentSoFar()
    {
        const char marker = '\x5A';
        EXPECT_EQ(w32::send(client_, &marker, 1, 0), 1);
        std::string got;
        char c = 0;
        while (loopback::Read(peer_, &c, 1) == 1 && c != marker)
            got += c;
        return got;
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    w32::SOCKET client_ = w32::INVALID_SOCKET;
};

}  // namespace timertest
