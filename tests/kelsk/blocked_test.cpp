// Calls blocked in a socket while other threads of the program, the transport or the end of the
// machine act on it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/transfer.h"
#include "platform/vmm/arena.h"
#include "tests/kelsk/scripted.h"

namespace kelsk_test {
namespace {

using namespace kelsk;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// One protected-mode call on a thread of its own.
class AsyncCall {
public:
    explicit AsyncCall(std::function<Answer()> call)
        : thread_([this, call = std::move(call)] {
              answer_ = call();
              done_ = true;
          })
    {}
    ~AsyncCall()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool Done() const { return done_; }
    // The answer, once the call has returned within the limit; a call still blocked fails the test.
    Answer Get()
    {
        EXPECT_TRUE(WaitUntil([this] { return Done(); }, 5s)) << "the call stays blocked";
        thread_.join();
        return answer_;
    }

private:
    Answer answer_{};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class BlockedTest : public ScriptedDriverTest {
protected:
    // A connected socket in slot whose transport indicated 10 of 50 bytes; the 10 are read, the
    // other 40 stay with the transport.
    void FortyHeld(uint32_t slot, bool nonblocking = false)
    {
        Connected(slot, nonblocking);
        uint32_t taken = 0;
        ASSERT_EQ(transport.IndicateReceive(Connection(), 0, Pattern(10, 1), 50, &taken), 0u);
        Bytes buf(10);
        ASSERT_EQ(Recv(slot, buf).eax, 10u);
    }
    std::unique_ptr<AsyncCall> RecvOn(uint32_t slot, uint32_t size)
    {
        return std::make_unique<AsyncCall>([this, slot, size] {
            Bytes buf(size);
            Answer a = Recv(slot, buf);
            received = Bytes(buf.begin(), buf.begin() + (a.carry ? 0 : a.eax));
            return a;
        });
    }
    std::unique_ptr<AsyncCall> SendOn(uint32_t slot, Bytes bytes)
    {
        return std::make_unique<AsyncCall>([this, slot, bytes] { return Send(slot, bytes); });
    }
    // Fills the buffer of the receive pending at the transport and completes it.
    void CompleteReceive(const Bytes& bytes)
    {
        auto pending = transport.PendingRequests();
        ASSERT_EQ(pending.size(), 1u);
        ASSERT_EQ(pending[0].entry, "TdiReceive");
        ASSERT_GE(pending[0].buffer->Length, bytes.size());
        std::memcpy(vmm::Ptr<uint8_t>(pending[0].buffer->VirtualAddress), bytes.data(), bytes.size());
        transport.Complete(0, vmm::TDI_SUCCESS, static_cast<uint32_t>(bytes.size()));
    }
    // Every call blocked in slot has taken the wake-ups it was given.
    bool WakesTaken(uint32_t slot)
    {
        vmm::IrqGuard g;
        for (SockWaiter* w = Sock(slot)->waiters; w != nullptr; w = w->next)
            if (w->counter != 0)
                return false;
        return true;
    }
    bool Pending(const std::string& entry)
    {
        for (const auto& p : transport.PendingRequests())
            if (p.entry == entry)
                return true;
        return false;
    }

    Watchdog dog{60s};
    Bytes received;
};

// A blocked receive or send, and how the socket ends under it: its close by another thread or
// the end of the program, which closes every socket of the machine.
struct EndCase {
    bool send;
    bool machine_end;
};

class BlockedWhileClosedTest : public BlockedTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(BlockedWhileClosedTest, CallWakesWithTheClosedSocketsError)
{
    const EndCase c = GetParam();
    std::unique_ptr<AsyncCall> call;
    if (c.send) {
        Connected(0);
        ASSERT_EQ(Send(0, Pattern(4000, 1)).eax, 4000u);
        call = SendOn(0, Pattern(3000, 2));
    } else {
        FortyHeld(0);
        transport.Answer("TdiReceive", vmm::TDI_PENDING);
        call = RecvOn(0, 100);
    }
    ASSERT_TRUE(WaitUntil([&] { return Blocked(0) == 1; }));
    ASSERT_EQ(transport.PendingRequests().size(), 1u) << "the first send, or the receive for the 40 bytes";
    if (c.machine_end) {
        vmm::EndPmApp(machine->vm());
    } else {
        ASSERT_EQ(machine->Api(API_CLOSE, 0).eax, 0u);
    }
    // The transport finishes what it held only afterwards; the socket goes with the last of it.
    transport.CompleteAll(vmm::TDI_SUCCESS);
    Answer a = call->Get();
    EXPECT_EQ(a.eax, ERR_BAD_SOCKET);
    EXPECT_TRUE(a.carry);
    EXPECT_EQ(transport.CallsOf("TdiSend").size(), c.send ? 1u : 0u) << "nothing sent on the closed socket";
    EXPECT_EQ(machine->Api(3, 0).eax, ERR_BAD_SOCKET) << "the slot is free";
    EXPECT_EQ(transport.OpenConnections(), 0u);
    EXPECT_EQ(transport.OpenAddresses(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, BlockedWhileClosedTest,
                         ::testing::Values(EndCase{false, false}, EndCase{true, false}, EndCase{false, true},
                                           EndCase{true, true}),
                         [](const auto& info) {
                             return std::string(info.param.send ? "Send" : "Receive") +
                                    (info.param.machine_end ? "MachineEnd" : "Close");
                         });

// Set-up calls wait for the transport; a close during the wait leaves nothing open behind it.
struct SetUpCase {
    const char* held;  // the request the transport keeps pending
    uint32_t code;
};

class SetUpWhileClosedTest : public BlockedTest, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(SetUpWhileClosedTest, CallAnswersAsAClosedSocket)
{
    const SetUpCase c = GetParam();
    if (c.code == API_CONNECT) {
        Create(0);
    } else {
        Connected(0);
    }
    transport.Answer(c.held, vmm::TDI_PENDING);
    AsyncCall call([&] { return machine->Api(c.code, 0, 0x0100007F, 0, 0x5000); });
    ASSERT_TRUE(WaitUntil([&] { return Pending(c.held); }));
    ASSERT_EQ(machine->Api(API_CLOSE, 0).eax, 0u);
    transport.CompleteAll(vmm::TDI_SUCCESS);
    Answer a = call.Get();
    EXPECT_EQ(a.eax, ERR_BAD_SOCKET);
    EXPECT_TRUE(a.carry);
    transport.CompleteAll(vmm::TDI_SUCCESS);
    EXPECT_EQ(transport.OpenConnections(), 0u) << "a connection opened for the closed socket stays open";
    EXPECT_EQ(transport.OpenAddresses(), 0u) << "an address opened for the closed socket stays open";
}

INSTANTIATE_TEST_SUITE_P(Waits, SetUpWhileClosedTest,
                         ::testing::Values(SetUpCase{"TdiOpenAddress", API_CONNECT},
                                           SetUpCase{"TdiOpenConnection", API_CONNECT},
                                           SetUpCase{"TdiAssociateAddress", API_CONNECT},
                                           SetUpCase{"TdiConnect", API_CONNECT},
                                           SetUpCase{"TdiQueryInformation", API_GETSOCKNAME}),
                         [](const auto& info) { return std::string(info.param.held); });

// A connect while another one on the same socket waits for the transport is refused at once, as
// on a connected socket, and asks the transport for nothing; the socket keeps one address and
// one connection, and its close leaves nothing open.
class ConnectWhileConnectingTest : public BlockedTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConnectWhileConnectingTest, SecondConnectIsRefused)
{
    const char* held = GetParam();
    Create(0);
    transport.Answer(held, vmm::TDI_PENDING);
    AsyncCall first([&] { return machine->Api(API_CONNECT, 0, 0x0100007F, 0, 0x5000); });
    ASSERT_TRUE(WaitUntil([&] { return Pending(held); }));
    const std::size_t calls = transport.Calls().size();
    Answer second = machine->Api(API_CONNECT, 0, 0x0200007F, 0, 0x5001);
    EXPECT_EQ(second.eax, ERR_NO_CONNECTION);
    EXPECT_TRUE(second.carry);
    EXPECT_EQ(transport.Calls().size(), calls) << "the refused connect reached the transport";
    transport.CompleteAll(vmm::TDI_SUCCESS);
    EXPECT_EQ(first.Get().eax, 0u);
    EXPECT_EQ(transport.OpenAddresses(), 1u);
    EXPECT_EQ(transport.OpenConnections(), 1u);
    EXPECT_EQ(machine->Api(API_CONNECT, 0, 0x0200007F, 0, 0x5001).eax, ERR_NO_CONNECTION);
    uint32_t taken = 0;
    ASSERT_EQ(transport.IndicateReceive(Connection(), 0, Pattern(20, 4), 20, &taken), 0u);
    Bytes buf(20);
    EXPECT_EQ(Recv(0, buf).eax, 20u);
    EXPECT_EQ(buf, Pattern(20, 4));
    EXPECT_EQ(machine->Api(API_CLOSE, 0).eax, 0u);
    transport.CompleteAll(vmm::TDI_SUCCESS);
    EXPECT_EQ(transport.OpenAddresses(), 0u);
    EXPECT_EQ(transport.OpenConnections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Waits, ConnectWhileConnectingTest,
                         ::testing::Values("TdiOpenAddress", "TdiOpenConnection", "TdiAssociateAddress", "TdiConnect"),
                         [](const auto& info) { return std::string(info.param); });

// A receive and a send blocked on one socket: each is woken by what concerns it, in either
// order of blocking and of waking.
TEST_F(BlockedTest, ReceiveAndSendBlockedOnOneSocket)
{
    for (bool receive_first : {true, false}) {
        const uint32_t slot = receive_first ? 0 : 1;
        Connected(slot);
        ASSERT_EQ(Send(slot, Pattern(4000, 1)).eax, 4000u);
        std::unique_ptr<AsyncCall> reader, sender;
        if (receive_first) {
            reader = RecvOn(slot, 100);
            ASSERT_TRUE(WaitUntil([&] { return Blocked(slot) == 1; }));
        }
        sender = SendOn(slot, Pattern(3000, 2));
        ASSERT_TRUE(WaitUntil([&] { return Blocked(slot) == (receive_first ? 2u : 1u); }));
        if (!receive_first) {
            reader = RecvOn(slot, 100);
            ASSERT_TRUE(WaitUntil([&] { return Blocked(slot) == 2; }));
        }
        // Each blocked call has its own wake-up, with or without the other one still waiting.
        if (receive_first) {
            transport.Complete(0, vmm::TDI_SUCCESS, 4000);
            EXPECT_EQ(sender->Get().eax, 3000u);
        }
        uint32_t taken = 0;
        ASSERT_EQ(transport.IndicateReceive(Connection(), 0, Pattern(50, 3), 50, &taken), 0u);
        EXPECT_EQ(reader->Get().eax, 50u);
        EXPECT_EQ(received, Pattern(50, 3));
        if (!receive_first) {
            EXPECT_FALSE(sender->Done()) << "a receive does not end a send's wait";
            transport.Complete(0, vmm::TDI_SUCCESS, 4000);
            EXPECT_EQ(sender->Get().eax, 3000u);
        }
        EXPECT_EQ(transport.CallsOf("TdiSend").back().bytes, Pattern(3000, 2));
        transport.CompleteAll(vmm::TDI_SUCCESS);
    }
}

// The transport fails the receive for the 40 bytes it holds, at once or in its completion; the
// blocked receive asks again and gets them.
TEST_F(BlockedTest, BlockingReceiveAsksAgainAfterAFailedReceive)
{
    for (bool at_once : {true, false}) {
        const uint32_t slot = at_once ? 0 : 1;
        FortyHeld(slot);
        const std::size_t before = transport.CallsOf("TdiReceive").size();
        transport.Answer("TdiReceive", at_once ? vmm::TDI_NO_RESOURCES : vmm::TDI_PENDING);
        transport.SetReceiveData(Pattern(40, 7));
        auto reader = RecvOn(slot, 100);
        if (!at_once) {
            ASSERT_TRUE(WaitUntil([&] { return Pending("TdiReceive"); }));
            transport.Complete(0, vmm::TDI_CONNECTION_RESET, 0);
        }
        Answer a = reader->Get();
        EXPECT_EQ(a.eax, 40u) << (at_once ? "refused at once" : "failed completion");
        EXPECT_EQ(received, Pattern(40, 7));
        auto posts = transport.CallsOf("TdiReceive");
        ASSERT_EQ(posts.size(), before + 2);
        EXPECT_EQ(posts[before].arg, 40u);
        EXPECT_EQ(posts[before + 1].arg, 40u);
    }
}

// The transport reports the disconnect before it completes the receive for the last 40 bytes:
// they are delivered first, end of stream after them.
TEST_F(BlockedTest, EndOfStreamWaitsForTheReceiveAtTheTransport)
{
    FortyHeld(0, true);
    transport.Answer("TdiReceive", vmm::TDI_PENDING);
    Bytes buf(100);
    EXPECT_EQ(Recv(0, buf).eax, ERR_WOULD_BLOCK);
    transport.IndicateDisconnect(Connection(), vmm::TDI_DISCONNECT_RELEASE);
    EXPECT_EQ(Recv(0, buf).eax, ERR_WOULD_BLOCK) << "not end of stream: 40 bytes are still to come";
    CompleteReceive(Pattern(40, 5));
    Answer a = Recv(0, buf);
    ASSERT_EQ(a.eax, 40u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 40, Pattern(40, 5).begin()));
    a = Recv(0, buf);
    EXPECT_EQ(a.eax, 0u);
    EXPECT_FALSE(a.carry);

    // The same for a blocked receive, which the disconnect wakes and which waits on.
    FortyHeld(1);
    transport.Answer("TdiReceive", vmm::TDI_PENDING);
    auto reader = RecvOn(1, 100);
    ASSERT_TRUE(WaitUntil([&] { return Blocked(1) == 1 && Pending("TdiReceive"); }));
    transport.IndicateDisconnect(Connection(), vmm::TDI_DISCONNECT_RELEASE);
    ASSERT_TRUE(WaitUntil([&] { return reader->Done() || WakesTaken(1); }));
    EXPECT_FALSE(reader->Done()) << "not end of stream: 40 bytes are still to come";
    CompleteReceive(Pattern(40, 6));
    EXPECT_EQ(reader->Get().eax, 40u);
    EXPECT_EQ(received, Pattern(40, 6));
    a = Recv(1, buf);
    EXPECT_EQ(a.eax, 0u);
    EXPECT_FALSE(a.carry);
}

// After an abortive disconnect the transport refuses the receive for what it held: those bytes
// are gone, and the receive answers end of stream instead of asking for them for ever.
TEST_F(BlockedTest, HeldBytesTheTransportRefusesAfterTheDisconnectEndTheStream)
{
    for (bool nonblocking : {true, false}) {
        const uint32_t slot = nonblocking ? 0 : 1;
        FortyHeld(slot, nonblocking);
        transport.IndicateDisconnect(Connection(), vmm::TDI_DISCONNECT_ABORT);
        transport.Answer("TdiReceive", vmm::TDI_CONNECTION_RESET);
        auto reader = RecvOn(slot, 100);
        Answer a = reader->Get();
        EXPECT_EQ(a.eax, 0u) << (nonblocking ? "non-blocking" : "blocking");
        EXPECT_FALSE(a.carry);
    }
}

}  // namespace
}  // namespace kelsk_test
