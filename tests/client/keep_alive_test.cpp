/*
 * Tests the timer-driven keep-alive. KelSendKeepAlive sends a two-byte frame only when more than
 * 40000 ms have passed since the last send, counting in wrapping 32-bit ticks, and it leaves the
 * socket blocking. Each test sets the idle span through IdleAt. A return of 1 means the socket
 * lock was busy or absent, so a later pass retries. A failed send still returns 0 but sets
 * keepAliveFailed. KeepAliveWatch then turns that flag into connectionLossPending and leaves
 * connected alone.
 */
#include "timer_fixture.h"

#include "platform/win32/sync.h"

#include <thread>

using timertest::fakeNow;
using timertest::SocketPair;
using timertest::TimerTest;

namespace {

// The explicit size is needed because the literal starts with a NUL byte; without it the string
// would be empty.
const std::string kKeepAliveBytes("\x00\x02", 2);  // length 2, nothing after it

class KeepAliveTest : public TimerTest {
protected:
    void SetUp() override
    {
        TimerTest::SetUp();
        // TimerInit sets up the socket lock that the keep-alive takes;
        // WithoutSocketMutexNoKeepAliveIsSent removes it with TimerStop.
        ASSERT_EQ(kel::TimerInit(), 0);
    }
    // The keep-alive tick at `tick`, the last frame sent at `lastSend`.
    void IdleAt(uint32_t lastSend, uint32_t tick)
    {
        kel::Session().transport.lastSendTick = lastSend;
        fakeNow = tick;
        // This runs after fakeNow is set, so the refreshed tick is the new one.
        kel::RefreshKeepAliveTick();
    }
    kel::TimerState& T() { return kel::Session().timer; }
    kel::TransportState& Tr() { return kel::Session().transport; }
    SocketPair pair_;
};

TEST_F(KeepAliveTest, FrameGoesOutOnlyAfterMoreThanFortySecondsIdle)
{
    struct Case {
        uint32_t lastSend, tick;
        bool sends;
    };
    // Idle time is tick minus lastSend in unsigned 32-bit arithmetic. For example, 0x00005C41 -
    // 0xFFFFC000 wraps to 0x4000 + 0x5C41 = 16384 + 23617 = 40001, which sends; 0x5C40 gives
    // exactly 40000, which does not.
    const Case cases[] = {
        {100000, 140000, false},  // exactly 40000 ms idle
        {100000, 140001, true},
        {100000, 100000, false},
        {0xFFFFC000u, 0x00005C41u, true},   // 40001 ms across the wrap
        {0xFFFFC000u, 0x00005C40u, false},  // 40000 ms
    };
    for (const Case& c : cases) {
        IdleAt(c.lastSend, c.tick);
        EXPECT_EQ(kel::KelSendKeepAlive(0), 0);
        EXPECT_EQ(pair_.SentSoFar(), c.sends ? kKeepAliveBytes : std::string()) << c.tick;
        // A frame that goes out stamps lastSendTick with the current tick; a skipped send leaves
        // the old value.
        EXPECT_EQ(Tr().lastSendTick, c.sends ? c.tick : c.lastSend) << c.tick;
        EXPECT_EQ(T().keepAliveFailed, 0);
    }
}

TEST_F(KeepAliveTest, SocketIsBlockingAgainAfterAKeepAlive)
{
    IdleAt(0, 50000);
    ASSERT_EQ(kel::KelSendKeepAlive(0), 0);
    ASSERT_EQ(pair_.SentSoFar(), kKeepAliveBytes);
    // A blocking receive waits for the peer's byte instead of failing at once.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The byte arrives only after a delay, so a socket left non-blocking would make the recv
        // below fail with WSAEWOULDBLOCK instead of waiting.
        loopback::WriteAll(pair_.Peer(), "k", 1);
    });
    char c = 0;
    EXPECT_EQ(w32::recv(pair_.Client(), &c, 1, 0), 1) << w32::WSAGetLastError();
    later.join();
}

TEST_F(KeepAliveTest, BusySocketMeansTryAgainAtTheNextPass)
{
    IdleAt(0, 50000);
    std::atomic<bool> held{false}, release{false};
    std::thread sender([&] {
        kel::SocketLock();
        held = true;
        while (!release)
            std::this_thread::yield();
        kel::SocketUnlock();
    });
    while (!held)
        std::this_thread::yield();
    // While another thread holds the socket lock, the call answers 1 and sends nothing.
    // lastSendTick stays 0, so the next call still finds the keep-alive due.
    EXPECT_EQ(kel::KelSendKeepAlive(0), 1);
    release = true;
    sender.join();
    EXPECT_EQ(pair_.SentSoFar(), "");
    EXPECT_EQ(Tr().lastSendTick, 0u);

    EXPECT_EQ(kel::KelSendKeepAlive(0), 0);
    EXPECT_EQ(pair_.SentSoFar(), kKeepAliveBytes);
}

TEST_F(KeepAliveTest, WithoutSocketMutexNoKeepAliveIsSent)
{
    kel::TimerStop();
    IdleAt(0, 50000);
    EXPECT_EQ(kel::KelSendKeepAlive(0), 1);
    EXPECT_EQ(pair_.SentSoFar(), "");
}

TEST_F(KeepAliveTest, DuePassRetriesWhileTheApplicationHoldsTheSocket)
{
    ASSERT_EQ(kel::RegisterKeepAliveCallbacks(), 0);
    IdleAt(0, 50000);
    kel::SocketLock();
    // The pass runs on another thread so that it meets a socket lock held by a different thread.
    std::thread pass([] { kel::TimerRun(); });
    pass.join();
    kel::SocketUnlock();
    EXPECT_EQ(pair_.SentSoFar(), "");
    fakeNow = 50010;
    kel::TimerRun();  // still due: the 5000 ms period counts from a completed run
    EXPECT_EQ(pair_.SentSoFar(), kKeepAliveBytes);
}

// A send that fails leaves the frame unsent and the failure for KeepAliveWatch.
TEST_F(KeepAliveTest, FailedSendIsFlaggedAndHandedOverByTheWatch)
{
    struct Case {
        const char* name;
        void (*breakSocket)(w32::SOCKET);
    };
    const Case cases[] = {
        {"send side shut", [](w32::SOCKET s) { w32::shutdown(s, w32::SD_SEND); }},
        {"socket closed", [](w32::SOCKET s) { w32::closesocket(s); }},
    };
    for (const Case& c : cases) {
        SocketPair broken;
        // Both flags are reset so that each case starts with no earlier failure recorded.
        T().keepAliveFailed = 0;
        T().connectionLossPending = 0;
        c.breakSocket(broken.Client());
        IdleAt(7, 50000);
        EXPECT_EQ(kel::KelSendKeepAlive(0), 0) << c.name;
        EXPECT_EQ(T().keepAliveFailed, 1) << c.name;
        EXPECT_EQ(Tr().lastSendTick, 7u) << c.name;
        EXPECT_EQ(kel::SocketTryLock(), 1) << c.name << ": the socket lock was released";
        kel::SocketUnlock();

        kel::Session().connected = 1;
        EXPECT_EQ(kel::KeepAliveWatch(0), 0);
        EXPECT_EQ(T().keepAliveFailed, 0) << c.name;
        EXPECT_EQ(T().connectionLossPending, 1) << c.name;
        EXPECT_EQ(kel::Session().connected, 1) << c.name << ": the tear-down is not the timer thread's";
    }
}

TEST_F(KeepAliveTest, SendThatMovesNothingIsAFailure)
{
    // Fill the send path until a non-blocking send moves nothing.
    uint32_t on = 1;
    // Non-blocking mode makes the fill loop stop at a full send path instead of hanging. It sends
    // up to 1000 chunks of 64 KiB and breaks at the first SOCKET_ERROR.
    ASSERT_EQ(w32::ioctlsocket(pair_.Client(), w32::FIONBIO, &on), 0);
    const std::string chunk(65536, 'x');
    for (int i = 0; i < 1000; ++i) {
        if (w32::send(pair_.Client(), chunk.data(), static_cast<int>(chunk.size()), 0) == w32::SOCKET_ERROR)
            break;
    }
    ASSERT_EQ(w32::WSAGetLastError(), w32::WSAEWOULDBLOCK);
    IdleAt(0, 50000);
    EXPECT_EQ(kel::KelSendKeepAlive(0), 0);
    EXPECT_EQ(T().keepAliveFailed, 1);
    EXPECT_EQ(Tr().lastSendTick, 0u);
}

TEST_F(KeepAliveTest, WatchWithoutFailureDoesNothing)
{
    // With no flagged failure, the watch leaves connectionLossPending untouched.
    EXPECT_EQ(kel::KeepAliveWatch(0), 0);
    EXPECT_EQ(T().connectionLossPending, 0);
}

}  // namespace
