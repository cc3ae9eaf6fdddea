/*
 * Tests the socket layer against the scripted transport. That transport records each TDI call with
 * its entry name, handle, argument, context and bytes, and answers with statuses queued per entry
 * by transport.Answer. Connect is checked call by call: open the local address, set three event
 * handlers on it, open a connection, associate it, connect. Other tests make each step fail, then
 * check what stays open, what EAX answers and that a retry works. The rest cover local-name
 * queries, closes, and two closes racing on one slot, with HeapLiveBlocks counts to catch anything
 * a refused create leaves behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/vmm/arena.h"
#include "tests/kelsk/scripted.h"

namespace kelsk_test {
namespace {

using namespace kelsk;
using Bytes = std::vector<uint8_t>;

// A 22-byte transport address with one IP entry, laid out by hand: count 1, length 14,
// type 2, port and address as given (already in network order), 8 zero bytes.
Bytes TransportAddress(uint16_t port, uint32_t ip)
{
    // Each multi-byte field is laid out low byte first.
    return Bytes{1,
                 0,
                 0,
                 0,
                 14,
                 0,
                 2,
                 0,
                 static_cast<uint8_t>(port),
                 static_cast<uint8_t>(port >> 8),
                 static_cast<uint8_t>(ip),
                 static_cast<uint8_t>(ip >> 8),
                 static_cast<uint8_t>(ip >> 16),
                 static_cast<uint8_t>(ip >> 24),
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0};
}

// Reads a 4-byte field at the given byte offset in host order. memcpy is used because the offset
// need not be aligned.
uint32_t U32(const Bytes& b, std::size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

using SocketTest = ScriptedDriverTest;

TEST_F(SocketTest, BadProtocolTakesNoSlotAndLeavesNothing)
{
    std::size_t before = vmm::HeapLiveBlocks();
    // Only 6 and 17 are accepted. 0x106 has 6 as its low byte, so its refusal shows that the whole
    // value is compared.
    for (uint32_t protocol : {0u, 5u, 7u, 16u, 18u, 0x106u}) {
        EXPECT_EQ(machine->Api(API_SOCKET, 3, protocol).eax, ERR_BAD_ARGUMENT) << protocol;
    }
    // Nothing is left allocated, and slot 3 is still free for the Create below.
    EXPECT_EQ(vmm::HeapLiveBlocks(), before);
    Create(3);
}

TEST_F(SocketTest, CreateIntoAnOccupiedSlotKeepsTheFirstSocket)
{
    Create(2);
    TdiSocket* first = Sock(2);
    std::size_t before = vmm::HeapLiveBlocks();
    // A datagram socket aimed at slot 2 fails with ERR_SLOT_IN_USE; the stream socket stays with
    // its flags unchanged.
    Answer a = machine->Api(API_SOCKET, 2, 17);
    EXPECT_EQ(a.eax, ERR_SLOT_IN_USE);
    EXPECT_TRUE(a.carry);
    EXPECT_EQ(Sock(2), first);
    EXPECT_EQ(SockFlags(first), SF_STREAM);
    EXPECT_EQ(vmm::HeapLiveBlocks(), before) << "the new socket and its ring went back";
}

TEST_F(SocketTest, ConnectTalksToTheTransportByTheBook)
{
    Create(0);
    // EDX carries the port in its low 16 bits; the high ones are ignored.
    Answer a = machine->Api(API_CONNECT, 0, 0x0100007F, 0, 0xABCD1F90);
    ASSERT_EQ(a.eax, 0u);
    EXPECT_FALSE(a.carry);
    TdiSocket* s = Sock(0);
    // A successful connect sets bound and connected next to the stream flag.
    EXPECT_EQ(SockFlags(s), SF_STREAM | SF_BOUND | SF_CONNECTED);

    auto calls = transport.Calls();
    std::vector<std::string> entries;
    for (auto& c : calls)
        entries.push_back(c.entry);
    // The seven calls run in this order: open the local address, register three handlers on it,
    // open a connection object, associate it with the address, connect.
    EXPECT_EQ(entries, (std::vector<std::string>{"TdiOpenAddress", "TdiSetEvent", "TdiSetEvent", "TdiSetEvent",
                                                 "TdiOpenConnection", "TdiAssociateAddress", "TdiConnect"}));
    // The local address: any address, any port; TCP; reuse allowed.
    EXPECT_EQ(calls[0].bytes, TransportAddress(0, 0));
    EXPECT_EQ(calls[0].arg, 6u);
    EXPECT_EQ(calls[0].extra, (Bytes{1, 0}));
    // The address handle returned by the open must appear on every handler registration and as the
    // association's argument.
    uint32_t address = calls[1].handle;
    // Handlers in order: receive datagram, receive (no context), disconnect.
    EXPECT_EQ(calls[1].arg, 4u);
    EXPECT_EQ(calls[1].context, s);
    EXPECT_EQ(calls[2].arg, 3u);
    EXPECT_EQ(calls[2].context, nullptr);
    EXPECT_EQ(calls[3].arg, 1u);
    EXPECT_EQ(calls[3].context, s);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(calls[i].handle, address);
    EXPECT_EQ(calls[4].context, s) << "the socket is the connection context";
    EXPECT_EQ(calls[5].arg, address);
    // Request information: no user data, no options, a 22-byte remote address.
    const Bytes& info = calls[6].bytes;
    // The information block is six 32-bit fields. Offset 16 holds the remote address length, 22;
    // the field at offset 20 must be nonzero. The address bytes themselves arrive in extra.
    ASSERT_EQ(info.size(), 24u);
    EXPECT_EQ(U32(info, 0), 0u);
    EXPECT_EQ(U32(info, 4), 0u);
    EXPECT_EQ(U32(info, 8), 0u);
    EXPECT_EQ(U32(info, 12), 0u);
    EXPECT_EQ(U32(info, 16), 22u);
    EXPECT_NE(U32(info, 20), 0u);
    // The port is the low 16 bits of EDX, 0x1F90, and the address passes through unchanged.
    EXPECT_EQ(calls[6].extra, TransportAddress(0x1F90, 0x0100007F));
    EXPECT_EQ(calls[6].arg, 0u) << "no time-out";
    // The connection handle is kept on the socket, and the close later hands it to
    // TdiCloseConnection.
    EXPECT_EQ(s->connection, calls[6].handle);
}

TEST_F(SocketTest, RefusedConnectKeepsTheAddressAndRetriesWithoutRebinding)
{
    Create(0);
    // The next TdiConnect returns the refusal. The driver passes that status back in EAX, closes
    // the connection object and keeps the address open.
    transport.Answer("TdiConnect", vmm::TDI_CONN_REFUSED);
    Answer a = machine->Api(API_CONNECT, 0, 0x0100007F, 0, 1);
    EXPECT_EQ(a.eax, vmm::TDI_CONN_REFUSED);
    EXPECT_TRUE(a.carry);
    TdiSocket* s = Sock(0);
    EXPECT_EQ(SockFlags(s) & SF_CONNECTED, 0u);
    EXPECT_EQ(s->connection, 0u);
    EXPECT_EQ(transport.CallsOf("TdiCloseConnection").size(), 1u);
    EXPECT_EQ(transport.OpenConnections(), 0u);

    // The retry reuses the bound address, so there is still one TdiOpenAddress in all, and opens a
    // second connection object.
    EXPECT_EQ(machine->Api(API_CONNECT, 0, 0x0100007F, 0, 1).eax, 0u);
    EXPECT_EQ(transport.CallsOf("TdiOpenAddress").size(), 1u);
    EXPECT_EQ(transport.CallsOf("TdiOpenConnection").size(), 2u);
}

TEST_F(SocketTest, ConnectingAConnectedSocketOpensNoSecondConnection)
{
    Connected(0);
    // Connecting an already connected socket answers ERR_NO_CONNECTION and opens no new connection
    // object.
    Answer a = machine->Api(API_CONNECT, 0, 0x0100007F, 0, 2);
    EXPECT_EQ(a.eax, ERR_NO_CONNECTION);
    EXPECT_TRUE(a.carry);
    EXPECT_EQ(transport.CallsOf("TdiOpenConnection").size(), 1u);
    EXPECT_EQ(transport.OpenConnections(), 1u);
}

TEST_F(SocketTest, ConnectFailuresAlongTheWay)
{
    struct Case {
        const char* entry;
        uint32_t status;
        uint32_t want;
    };
    // A failure on the address open passes the transport status through, while a failing
    // connection open or association becomes ERR_NO_CONNECTION. In every case no connection object
    // stays open, and the close then releases the address.
    const Case cases[] = {
        {"TdiOpenAddress", vmm::TDI_ADDR_IN_USE, vmm::TDI_ADDR_IN_USE},
        {"TdiOpenConnection", vmm::TDI_NO_RESOURCES, ERR_NO_CONNECTION},
        {"TdiAssociateAddress", vmm::TDI_BAD_ADDR, ERR_NO_CONNECTION},
    };
    uint32_t slot = 0;
    for (const Case& c : cases) {
        Create(slot);
        transport.Answer(c.entry, c.status);
        EXPECT_EQ(machine->Api(API_CONNECT, slot, 0x0100007F, 0, 1).eax, c.want) << c.entry;
        EXPECT_EQ(transport.OpenConnections(), 0u) << c.entry;
        EXPECT_EQ(machine->Api(API_CLOSE, slot).eax, 0u);
        EXPECT_EQ(transport.OpenAddresses(), 0u) << c.entry;
        ++slot;
    }
}

TEST_F(SocketTest, FailedHandlerRegistrationFailsTheConnectAndUnbinds)
{
    // The three registrations, refused one at a time.
    for (uint32_t refused = 0; refused < 3; ++refused) {
        Create(refused);
        // For refused = 2, two successes are queued before the failure, so the third registration,
        // the disconnect handler, is the one that fails.
        for (uint32_t i = 0; i < refused; ++i)
            transport.Answer("TdiSetEvent", vmm::TDI_SUCCESS);
        transport.Answer("TdiSetEvent", vmm::TDI_NO_RESOURCES);
        Answer a = machine->Api(API_CONNECT, refused, 0x0100007F, 0, 1);
        EXPECT_EQ(a.eax, vmm::TDI_NO_RESOURCES) << refused;
        EXPECT_TRUE(a.carry) << refused;
        TdiSocket* s = Sock(refused);
        // A failed registration undoes the bind: the flags are cleared, the address pointer is
        // null and the address is closed at the transport.
        EXPECT_EQ(SockFlags(s) & (SF_BOUND | SF_CONNECTED), 0u) << refused;
        EXPECT_EQ(s->address, nullptr) << refused;
        EXPECT_EQ(transport.OpenAddresses(), 0u) << refused;
        EXPECT_EQ(transport.OpenConnections(), 0u) << refused;
        // A second try binds afresh.
        EXPECT_EQ(machine->Api(API_CONNECT, refused, 0x0100007F, 0, 1).eax, 0u) << refused;
        EXPECT_EQ(transport.OpenAddresses(), 1u) << refused;
        EXPECT_EQ(machine->Api(API_CLOSE, refused).eax, 0u);
    }
}

TEST_F(SocketTest, PendingSetUpRequestsAreWaitedFor)
{
    Create(0);
    // With TDI_PENDING, the connect waits on its own thread until the request is completed by
    // hand, and that completion status becomes the answer.
    transport.Answer("TdiConnect", vmm::TDI_PENDING);
    Answer a{};
    std::thread caller([&] { a = machine->Api(API_CONNECT, 0, 0x0100007F, 0, 1); });
    // WaitUntil covers the time the caller thread needs to reach the transport.
    ASSERT_TRUE(WaitUntil([&] { return transport.PendingRequests().size() == 1; }));
    transport.Complete(0, vmm::TDI_TIMED_OUT, 0);
    caller.join();
    EXPECT_EQ(a.eax, vmm::TDI_TIMED_OUT);
}

TEST_F(SocketTest, LocalNameComesFromTheTransport)
{
    Create(0);
    // A socket that was never bound has no local name to query.
    EXPECT_EQ(machine->Api(API_GETSOCKNAME, 0).eax, ERR_NOT_BOUND);
    Connected(1);
    // The query answer is a 4-byte leading field followed by the 22-byte address. EBX and ECX
    // receive its port and IP as stored.
    Bytes info{9, 0, 0, 0};
    Bytes ta = TransportAddress(0x3412, 0x0100007F);
    info.insert(info.end(), ta.begin(), ta.end());
    transport.SetAddressInfo(info);
    Answer a = machine->Api(API_GETSOCKNAME, 1);
    EXPECT_EQ(a.eax, 0u);
    EXPECT_FALSE(a.carry);
    EXPECT_EQ(a.regs.EBX, 0x3412u);
    EXPECT_EQ(a.regs.ECX, 0x0100007Fu);
    auto q = transport.CallsOf("TdiQueryInformation").back();
    EXPECT_EQ(q.arg, 3u);
    // arg 3 is the query type and the first word of bytes is the size offered, 213. The handle is
    // the address handle, the one the handlers were set on.
    EXPECT_EQ(U32(q.bytes, 0), 213u) << "size offered";
    EXPECT_EQ(q.handle, transport.CallsOf("TdiSetEvent").back().handle);
    // Descriptor: data right behind it in the same block, 213 bytes, nothing else set.
    EXPECT_EQ(U32(q.extra, 0), 0u);
    EXPECT_EQ(U32(q.extra, 8), 0u);
    EXPECT_EQ(U32(q.extra, 12), 213u);
    EXPECT_EQ(U32(q.extra, 16), 0u);
}

TEST_F(SocketTest, LocalNameMarksAnAnswerThatIsNotOneIpEntry)
{
    Connected(0);
    struct Case {
        std::size_t at;
        uint8_t value;
        uint32_t want_ip;
    };
    // Each case breaks one field of the answer: the address count at offset 4, the entry length at
    // offset 8, or the type at offset 10. The call still answers 0, but ECX holds a different
    // fixed value for each broken field instead of the address.
    for (Case c : {Case{4, 2, 0x01000005}, Case{8, 13, 0x01000006}, Case{10, 3, 0x01000007}}) {
        Bytes info{0, 0, 0, 0};
        Bytes ta = TransportAddress(0x3412, 0x0100007F);
        info.insert(info.end(), ta.begin(), ta.end());
        info[c.at] = c.value;
        transport.SetAddressInfo(info);
        Answer a = machine->Api(API_GETSOCKNAME, 0);
        EXPECT_EQ(a.eax, 0u);
        EXPECT_EQ(a.regs.ECX, c.want_ip);
    }
    transport.Answer("TdiQueryInformation", vmm::TDI_INVALID_QUERY);
    Answer a = machine->Api(API_GETSOCKNAME, 0);
    // A failed query answers the transport status negated in 32 bits, with carry set.
    EXPECT_EQ(a.eax, 0u - vmm::TDI_INVALID_QUERY);
    EXPECT_TRUE(a.carry);
}

TEST_F(SocketTest, CloseGivesBackWhatTheSocketHas)
{
    Create(0);
    EXPECT_EQ(machine->Api(API_CLOSE, 0).eax, 0u);
    // A socket that was never bound closes without any transport call.
    EXPECT_TRUE(transport.Calls().empty()) << "never bound: nothing at the transport";

    Create(1);
    // After a refused connect only the address is open, and its close uses the handle the handlers
    // were set on.
    transport.Answer("TdiConnect", vmm::TDI_CONN_REFUSED);
    machine->Api(API_CONNECT, 1, 0x0100007F, 0, 1);
    EXPECT_EQ(machine->Api(API_CLOSE, 1).eax, 0u);
    auto closes = transport.CallsOf("TdiCloseAddress");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].handle, transport.CallsOf("TdiSetEvent").back().handle);

    Connected(2);
    uint32_t connection = Connection();
    // Closing a connected socket releases both the connection object and the address.
    EXPECT_EQ(machine->Api(API_CLOSE, 2).eax, 0u);
    EXPECT_EQ(transport.CallsOf("TdiCloseConnection").back().handle, connection);
    EXPECT_EQ(transport.OpenAddresses(), 0u);
    EXPECT_EQ(transport.OpenConnections(), 0u);
}

// Two closes of one socket that both found it in its slot, as calls on two threads do before
// either acts: the one that ends it answers 0, the other ERR_BAD_SOCKET. A stale close that acts
// only after a new socket took the slot leaves the new one alone.
TEST_F(SocketTest, CloseRemovesOnlyTheSocketItFound)
{
    Connected(0);
    vmm::ClientRegs r{};
    r.EDI = 0;
    // Two acquires of slot 0, as two threads would make them, return the same socket. Each is
    // matched by a SockRelease below.
    TdiSocket* first = SockAcquire(machine->vm(), r);
    TdiSocket* again = SockAcquire(machine->vm(), r);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(again, first);
    // The first close ends the socket and frees slot 0, so a new socket can be created there while
    // again still names the old one.
    EXPECT_EQ(SockClose(machine->vm(), r, first), 0u);
    SockRelease(first);
    Create(0);
    TdiSocket* fresh = Sock(0);
    ASSERT_NE(fresh, nullptr);
    // The stale close answers ERR_BAD_SOCKET, and slot 0 keeps the new socket.
    EXPECT_EQ(SockClose(machine->vm(), r, again), ERR_BAD_SOCKET);
    SockRelease(again);
    EXPECT_EQ(Sock(0), fresh) << "the stale close took the new socket's slot";
    EXPECT_EQ(machine->Api(API_CONNECT, 0, 0x0100007F, 0, 0x5000).eax, 0u);
    EXPECT_EQ(machine->Api(API_CLOSE, 0).eax, 0u);
    // The new socket still connects and closes. CompleteAll finishes any requests still
    // outstanding before the open counts are checked.
    transport.CompleteAll(vmm::TDI_SUCCESS);
    EXPECT_EQ(transport.OpenAddresses(), 0u);
    EXPECT_EQ(transport.OpenConnections(), 0u);
}

}  // namespace
}  // namespace kelsk_test
