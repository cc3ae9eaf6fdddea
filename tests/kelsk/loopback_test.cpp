/*
 * Runs the driver against a real TCP peer on the loopback interface. Each test connects a driver
 * socket in a slot to the Peer listener through the machine's API, then checks sends, receives,
 * closes and names from both ends. Calls go through machine->Api or machine->Transfer, and each
 * Answer carries EAX, the carry flag and the registers after the call. One fixture swaps in a
 * transport whose own poll period is an hour, so data can move only on the wake-ups the requests
 * give. The last test reaches the driver's entry point through Int2F.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/socket.h"
#include "driver/socket_table.h"
#include "tests/kelsk/peer.h"

namespace kelsk_test {
namespace {

using namespace kelsk;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

using LoopbackTest = LoopbackDriverTest;

TEST_F(LoopbackTest, HelloArrivesWhole)
{
    Watchdog dog(30s);
    Connect(0);
    Bytes hello{'h', 'e', 'l', 'l', 'o'};
    // Transfer passes the bytes as the buffer and 5 as the length; EAX answers the count sent.
    Answer a = machine->Transfer(API_SEND, 0, hello, 5);
    EXPECT_EQ(a.eax, 5u);
    EXPECT_FALSE(a.carry);
    EXPECT_EQ(peer.Read(5), hello);

    Bytes hundred(100, 0x42);
    a = machine->Transfer(API_SEND, 0, hundred, 100);
    EXPECT_EQ(a.eax, 100u);
    EXPECT_FALSE(a.carry);
    // The low 16 bits of ECX report queued bytes, as StatusWord in scripted.h reads them. Only a
    // lower bound is checked, since the peer has not read anything yet.
    EXPECT_GE(a.regs.ECX & 0xFFFF, 100u);
    EXPECT_EQ(peer.Read(100), hundred);
}

TEST_F(LoopbackTest, TenBytesReceivedIntoAHundred)
{
    Watchdog dog(30s);
    Connect(0);
    Bytes ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(peer.WriteAll(ten.data(), ten.size()));
    Bytes buf(100);
    // A receive with room for 100 returns only what is there: 10 bytes, reported in both EAX and
    // ECX.
    Answer a = machine->Transfer(API_RECV, 0, buf, 100);
    EXPECT_EQ(a.eax, 10u);
    EXPECT_EQ(a.regs.ECX, 10u);
    EXPECT_FALSE(a.carry);
    EXPECT_TRUE(std::equal(ten.begin(), ten.end(), buf.begin()));
}

TEST_F(LoopbackTest, EndOfDataAfterThePeerCloses)
{
    Watchdog dog(30s);
    Connect(0);
    Bytes three{7, 8, 9};
    ASSERT_TRUE(peer.WriteAll(three.data(), 3));
    // This is an orderly close, with no linger reset. The driver must hand out the three bytes
    // first, then report end of data as a zero-length receive without carry.
    peer.Close(false);
    Bytes buf(100);
    Answer a = machine->Transfer(API_RECV, 0, buf, 100);
    EXPECT_EQ(a.eax, 3u);
    a = machine->Transfer(API_RECV, 0, buf, 100);
    EXPECT_EQ(a.eax, 0u);
    EXPECT_FALSE(a.carry);
    EXPECT_EQ(a.regs.ECX, 0u);
    // SockLookup takes the slot from EDI, so zeroed registers name slot 0. An orderly close must
    // not leave POLL_ABORTED set.
    vmm::ClientRegs r{};
    EXPECT_EQ(SockPoll(SockLookup(machine->vm(), r), nullptr) & POLL_ABORTED, 0u);
}

TEST_F(LoopbackTest, AbortiveCloseIsReported)
{
    Watchdog dog(30s);
    Connect(0);
    // Close(true) sets SO_LINGER with a zero time-out, so the peer's close resets the connection.
    peer.Close(true);
    Bytes buf(10);
    Answer a = machine->Transfer(API_RECV, 0, buf, 10);
    EXPECT_EQ(a.eax, 0u);
    vmm::ClientRegs r{};
    // The abort can be noted after the receive has already returned, so the flag is polled with
    // WaitUntil rather than checked once.
    EXPECT_TRUE(WaitUntil([&] { return (SockPoll(SockLookup(machine->vm(), r), nullptr) & POLL_ABORTED) != 0; }));
}

TEST_F(LoopbackTest, NonBlockingReceiveOnAnEmptyRing)
{
    Watchdog dog(30s);
    Connect(0);
    // The fourth argument 1 asks to set the option and the fifth is its value. The peer has
    // written nothing, so the receive below must fail at once.
    ASSERT_EQ(machine->Api(API_NONBLOCK, 0, 0, 1, 1).eax, 0u);
    Bytes buf(10);
    Answer a = machine->Transfer(API_RECV, 0, buf, 10);
    // The would-block error comes back in EAX with carry set, instead of a wait.
    EXPECT_EQ(a.eax, ERR_WOULD_BLOCK);
    EXPECT_TRUE(a.carry);
}

TEST_F(LoopbackTest, RefusedConnectAnswersTheTransportStatus)
{
    Watchdog dog(30s);
    // A port that is bound but not listening refuses connections, and nobody else takes it.
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system choose a port. getsockname then reads it back in network
    // order, the order the connect call takes.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    getsockname(holder, reinterpret_cast<sockaddr*>(&at), &len);
    uint16_t closed_port = at.sin_port;
    ASSERT_EQ(machine->Api(API_SOCKET, 0, 6).eax, 0u);
    // The transport's own status comes back in EAX, not a driver error code.
    Answer a = machine->Api(API_CONNECT, 0, Peer::kLoopback, 0, closed_port);
    EXPECT_EQ(a.eax, vmm::TDI_CONN_REFUSED);
    EXPECT_TRUE(a.carry);
    close(holder);
    // The same socket connects once there is a listener.
    a = machine->Api(API_CONNECT, 0, Peer::kLoopback, 0, peer.port());
    EXPECT_EQ(a.eax, 0u);
    EXPECT_TRUE(peer.Accept());
}

TEST_F(LoopbackTest, LocalNameIsTheConnectedEnd)
{
    Watchdog dog(30s);
    Connect(0);
    Answer a = machine->Api(API_GETSOCKNAME, 0);
    EXPECT_EQ(a.eax, 0u);
    EXPECT_FALSE(a.carry);
    // EBX and ECX hold the driver end's port and address as the transport stores them. They are
    // compared with the peer's view of its remote end.
    EXPECT_EQ(a.regs.EBX, peer.RemotePort());
    EXPECT_EQ(a.regs.ECX, Peer::kLoopback);
}

TEST_F(LoopbackTest, MachineEndClosesItsSockets)
{
    Watchdog dog(30s);
    // Using slot 3 shows that Destroy also reaches sockets outside slot 0; the peer then reads end
    // of data.
    Connect(3);
    machine->Destroy();
    EXPECT_TRUE(peer.SeesEnd());
}

// The transport's thread never wakes by itself within a test: the data must move on the
// wake-ups that the requests give it.
class WakeOnlyTransport : public vmm::LoopbackTransport {
public:
    // An hour is far longer than the 60-second Watchdog below, so any progress in that test comes
    // from the requests' wake-ups.
    WakeOnlyTransport() : LoopbackTransport(std::chrono::hours(1)) {}
};

using WakeOnlyLoopbackTest = LoopbackDriverTestOf<WakeOnlyTransport>;

// The peer writes more than one indication and one read of the transport each time; blocking
// receives take it all without waiting for the transport's poll period. A receive still blocked
// after 20 seconds is ended by a close.
TEST_F(WakeOnlyLoopbackTest, BlockingReceivesReturnAsBytesArrive)
{
    Watchdog dog(60s);
    Connect(0);
    // The 1 MiB total is far more than the reader's 20000-byte buffer, so many receives and many
    // transport reads are needed.
    constexpr std::size_t kTotal = 1 << 20;
    const Bytes sent = Pattern(kTotal, 9);
    // The writer has its own thread because WriteAll blocks once the socket buffers fill, until
    // the driver side drains them.
    std::thread writer([&] { peer.WriteAll(sent.data(), sent.size()); });
    Bytes got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        Bytes buf(20000);
        while (got.size() < kTotal) {
            Answer a = machine->Transfer(API_RECV, 0, buf, static_cast<uint32_t>(buf.size()));
            // Carry or a zero count ends the loop. That is also how the close issued from the main
            // thread frees a blocked reader.
            if (a.carry || a.eax == 0)
                break;
            got.insert(got.end(), buf.begin(), buf.begin() + a.eax);
        }
        done = true;
    });
    // If the reader has not finished within 20 seconds, closing slot 0 ends its blocked receive so
    // both joins below can return.
    bool in_time = WaitUntil([&] { return done.load(); }, 20s);
    if (!in_time)
        machine->Api(API_CLOSE, 0);
    reader.join();
    writer.join();
    EXPECT_TRUE(in_time) << got.size() << " bytes received, then a receive stayed blocked";
    EXPECT_TRUE(got == sent);
}

TEST_F(LoopbackTest, DriverEntryFromInt2F)
{
    vmm::ClientRegs r{};
    // Int2F with these register values returns the driver's entry point in ES:EDI. CallPm then
    // calls it with API_VERSION in EAX, which must answer 5.
    r.EAX = 0x1684;
    r.EBX = 0x1236;
    vmm::Int2F(machine->vm(), r);
    EXPECT_NE(r.ES, 0);
    r.EAX = API_VERSION;
    ASSERT_TRUE(vmm::CallPm(machine->vm(), r.ES, r.EDI, r));
    EXPECT_EQ(r.EAX, 5u);
}

}  // namespace
}  // namespace kelsk_test
