// Fixtures of the client tests: a fresh SessionState with raised errors collected,
// and a client connected to a scripted peer on 127.0.0.1. Frames are built here by
// hand from the header tables, never by the code under test.
#pragma once

#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "client/timer/timer.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/error.h"
#include "platform/runtime/memory.h"
#include "tests/support/peer.h"
#include "tests/win32/watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace clienttest {

using peer::Bytes;

inline void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// A frame by the header tables: big-endian length, seven little-endian words, payload.
inline Bytes HeaderFrame(const std::array<uint16_t, 7>& words, const Bytes& payload = {})
{
    Bytes f(16 + payload.size(), 0);
    f[0] = uint8_t(f.size() >> 8);
    f[1] = uint8_t(f.size());
    for (size_t i = 0; i < words.size(); ++i)
        Put16(f, 2 + 2 * i, words[i]);
    std::copy(payload.begin(), payload.end(), f.begin() + 16);
    return f;
}

// An answer: code, client id, reserved, flags, result, param2, param3.
inline Bytes AnswerFrame(uint16_t flags, const Bytes& payload = {}, uint16_t result = 0, uint16_t code = 0)
{
    return HeaderFrame({code, 0, 0, flags, result, 0, 0}, payload);
}

inline Bytes TextBytes(const std::string& s, bool withNul = true)
{
    Bytes b(s.begin(), s.end());
    if (withNul)
        b.push_back(0);
    return b;
}

// The connection's frame scramble: byte i from 2 on XOR T[(i-2) mod 256] XOR T[i mod 256].
inline void ReferenceScrambleFrame(const kel::SessionTable& t, Bytes& f)
{
    for (size_t i = 2; i < f.size(); ++i)
        f[i] ^= uint8_t(t[(i - 2) % 256] ^ t[i % 256]);
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kel::Session() = kel::SessionState{};
        kel::ClientLockInit();
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e);
            return rt::kAnswerBreak;
        });
    }
    void TearDown() override
    {
        auto& st = kel::Session();
        kel::TimerStop();
        kel::NetClose();
        kel::NetCleanup();
        w32::CloseHandle(st.timer.tickMutex);  // lives as long as the process otherwise
        st = kel::SessionState{};
        rt::setErrorHandler({});
        rt::failAllocation(0);
    }
    std::vector<rt::ErrorObject> errors_;
    Watchdog watchdog_{std::chrono::seconds(30)};
};

// Buffers allocated and a socket connected to the peer (peerFd_); connected = 1.
class ConnectedTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        kel::NetInit();
        ASSERT_EQ(kel::AllocCommBuffers(), 0);
        Reconnect();
    }
    void TearDown() override
    {
        peer::Close(peerFd_);
        ClientTest::TearDown();
    }
    void Reconnect()
    {
        peer::Close(peerFd_);
        kel::NetClose();
        ASSERT_EQ(kel::NetConnect(1, "127.0.0.1", listener_.port()), 0);
        peerFd_ = listener_.Accept();
        ASSERT_GE(peerFd_, 0);
        kel::Session().connected = 1;
        kel::Session().clientId = 7;
    }
    peer::Listener listener_;
    int peerFd_ = -1;
};

}  // namespace clienttest
