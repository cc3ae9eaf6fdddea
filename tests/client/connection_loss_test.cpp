/*
 * These tests check that a keep-alive send that fails on the timer thread only sets
 * connectionLossPending there. The next client lock entry on the application thread then raises
 * NET 1301 exactly once, marks the session disconnected, closes the socket and replaces the
 * keep-alive callback with KeepAliveWatch. A pending loss found after the session is already
 * disconnected raises nothing and clears the flag.
 */
#include "timer_fixture.h"

#include "client/timer/client_lock.h"
#include "platform/runtime/error.h"
#include "platform/win32/threads.h"

#include <optional>
#include <thread>

using timertest::fakeNow;
using timertest::SocketPair;
using timertest::TimerTest;

namespace {

// Keeps the thread id so the test can prove the error was raised on the application thread.
struct Raised {
    rt::ErrorObject error;
    w32::DWORD thread = 0;
};

// The session connected over a socket whose keep-alive will fail; errors are
// recorded instead of ending the program.
class ConnectionLossTest : public TimerTest {
protected:
    void SetUp() override
    {
        TimerTest::SetUp();
        kel::ClientLockInit();
        ASSERT_EQ(kel::TimerInit(), 0);
        kel::Session().connected = 1;
        // Copies each error rather than ending the program.
        previous_ = rt::setErrorHandler([this](rt::ErrorObject& e) {
            raised_.push_back({e, w32::GetCurrentThreadId()});
            return rt::kAnswerDefault;
        });
        // Shutting down the send side makes the keep-alive send fail.
        w32::shutdown(pair_.Client(), w32::SD_SEND);  // the keep-alive send fails
        kel::Session().transport.lastSendTick = 0;
        // With the last send at tick 0 and the fake clock at 50000, the first timer pass finds a
        // keep-alive to send.
        fakeNow = 50000;
        kel::RefreshKeepAliveTick();
    }
    void TearDown() override
    {
        // The handler is restored before the rest of TearDown runs, so later errors go to the
        // usual handler.
        rt::setErrorHandler(previous_);
        kel::Session().connected = 0;
        TimerTest::TearDown();
    }
    bool Registered(kel::TimerCallback callback)
    {
        // Scans only the first timerCount entries of the table.
        const kel::TimerState& t = kel::Session().timer;
        for (uint32_t i = 0; i < t.timerCount; ++i)
            if (t.table[i].callback == callback)
                return true;
        return false;
    }

    SocketPair pair_;
    rt::ErrorHandler previous_;
    std::vector<Raised> raised_;
};

TEST_F(ConnectionLossTest, FailedKeepAliveEndsTheSessionAtTheNextEntryOnTheApplicationThread)
{
    ASSERT_EQ(kel::RegisterKeepAliveCallbacks(), 0);
    ASSERT_EQ(kel::TimerStart(), 1);
    // The first pass sends the keep-alive, which fails, and hands the failure over.
    std::atomic_ref<uint16_t> pending(kel::Session().timer.connectionLossPending);
    // The flag is written by the timer thread, so it is read atomically and polled every
    // millisecond.
    while (pending.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(kel::Session().connected, 1);
    EXPECT_TRUE(raised_.empty()) << "nothing of the runtime runs on the timer thread";

    {
        kel::ClientLockGuard entry;
        EXPECT_EQ(kel::Session().connected, 0);
        // The nested entry and the later one must raise nothing, which the single recorded error
        // confirms.
        kel::ClientLockGuard nested;
    }
    kel::ClientLockGuard later;  // a further entry raises nothing more

    ASSERT_EQ(raised_.size(), 1u);
    const rt::ErrorObject& e = raised_[0].error;
    EXPECT_EQ(raised_[0].thread, w32::GetCurrentThreadId());
    EXPECT_EQ(e.subsystem, "NET");
    EXPECT_EQ(e.subCode, 1301);
    EXPECT_EQ(e.genCode, 0);
    EXPECT_EQ(e.operation, "KelSendKeepAlive");
    EXPECT_EQ(e.description.rfind("Network connection lost ", 0), 0u) << e.description;
    EXPECT_NE(e.description.find("Send"), std::string::npos) << e.description;
    EXPECT_EQ(kel::Session().transport.serverSocket, w32::INVALID_SOCKET);
    EXPECT_FALSE(Registered(kel::KelSendKeepAlive));
    EXPECT_TRUE(Registered(kel::KeepAliveWatch));
}

TEST_F(ConnectionLossTest, LossThatTheApplicationFoundFirstRaisesNothingMore)
{
    // The flag is set directly, without starting the timer.
    kel::Session().timer.connectionLossPending = 1;
    kel::Session().connected = 0;  // its own exchange already tore the session down
    {
        kel::ClientLockGuard entry;
    }
    EXPECT_TRUE(raised_.empty());
    EXPECT_EQ(kel::Session().timer.connectionLossPending, 0);
}

}  // namespace
