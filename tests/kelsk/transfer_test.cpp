/*
 * Drives the driver's socket send queue, receive ring, polling and teardown against a scripted
 * transport. Each send becomes a queued record, and only the head record is with TdiSend. Each
 * completion or immediate answer retires that record and hands over the next, so the status word
 * holds the queued byte count in its low half and the last send status in its high half. Indicated
 * bytes go into a per-socket ring; whatever the ring cannot take is counted as pending and fetched
 * later by one posted TdiReceive, whose size stays reserved in the ring. Blocking calls run on a
 * second thread and are released by completions or indications.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "driver/transfer.h"
#include "platform/vmm/arena.h"
#include "tests/kelsk/scripted.h"

namespace kelsk_test {
namespace {

using namespace kelsk;
using Bytes = std::vector<uint8_t>;

using TransferTest = ScriptedDriverTest;

// A total of 3000 + 3000 = 6000 queued bytes is refused while 3000 + 2000 = 5000 is accepted, so
// the queue bound lies between these two totals.
TEST_F(TransferTest, SendQueueLimitAndStatusWord)
{
    Connected(0, true);
    Answer a = Send(0, Pattern(3000, 1));
    EXPECT_EQ(a.eax, 3000u);
    EXPECT_FALSE(a.carry);
    EXPECT_EQ(a.regs.ECX & 0xFFFF, 3000u);
    a = Send(0, Pattern(3000, 2));
    EXPECT_EQ(a.eax, ERR_WOULD_BLOCK);
    EXPECT_TRUE(a.carry);
    EXPECT_EQ(StatusWord(0), 3000u) << "the refused send queued nothing";
    a = Send(0, Pattern(2000, 3));
    EXPECT_EQ(a.eax, 2000u);
    EXPECT_EQ(a.regs.ECX & 0xFFFF, 5000u);
    EXPECT_EQ(transport.CallsOf("TdiSend").size(), 1u) << "the second record waits for the first";

    // The first completion hands the next record to the transport, byte for byte.
    transport.Complete(0, vmm::TDI_SUCCESS, 3000);
    auto sends = transport.CallsOf("TdiSend");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].bytes, Pattern(3000, 1));
    EXPECT_EQ(sends[1].bytes, Pattern(2000, 3));
    EXPECT_EQ(sends[1].arg, 2000u);
    EXPECT_EQ(sends[1].handle, Connection());
    // The five-word descriptor sent with the second record carries its length 2000 in the fourth
    // word and a nonzero second word; the other words are zero.
    uint32_t desc[5];
    std::memcpy(desc, sends[1].extra.data(), sizeof desc);
    EXPECT_EQ(desc[0], 0u);
    EXPECT_NE(desc[1], 0u);
    EXPECT_EQ(desc[2], 0u);
    EXPECT_EQ(desc[3], 2000u);
    EXPECT_EQ(desc[4], 0u);
    // Completing the last record with status 7 empties the queue, leaving low half 0 and high half
    // 7, so the word is 0x70000.
    transport.Complete(0, 7, 2000);
    EXPECT_EQ(StatusWord(0), 7u << 16) << "last send status in the high half";
}

// Poll reports writable at 1024 queued bytes and not at 1025. The wake counted in counter follows
// a completion that leaves 1 byte, but not one that leaves 1024, even though poll then reports
// writable.
TEST_F(TransferTest, WritableMarkAndWhenCompletionsWake)
{
    Connected(0, true);
    TdiSocket* s = Sock(0);
    ASSERT_EQ(Send(0, Pattern(1, 0)).eax, 1u);
    ASSERT_EQ(Send(0, Pattern(1024, 0)).eax, 1024u);
    EXPECT_FALSE(SockPoll(s, nullptr) & POLL_WRITABLE) << "1025 queued";
    uint32_t counter = 0;
    SockPoll(s, &counter);
    transport.Complete(0, 0, 1);
    EXPECT_EQ(counter, 0u) << "1024 left: no wake";
    EXPECT_TRUE(SockPoll(s, &counter) & POLL_WRITABLE) << "1024 queued";
    ASSERT_EQ(Send(0, Pattern(1, 0)).eax, 1u);
    transport.Complete(0, 0, 1024);
    EXPECT_EQ(counter, 1u) << "1 left: woken";
    SockPoll(s, nullptr);
}

// An unconnected stream socket reports nothing, a datagram socket (kind 17) is writable without a
// connection, and a connected stream socket is writable.
TEST_F(TransferTest, PollByKindAndState)
{
    Create(0);
    Create(1, 17);
    EXPECT_EQ(SockPoll(Sock(0), nullptr), 0u) << "stream, not connected";
    EXPECT_EQ(SockPoll(Sock(1), nullptr), POLL_WRITABLE) << "datagram";
    Connected(2);
    EXPECT_EQ(SockPoll(Sock(2), nullptr), POLL_WRITABLE);
}

TEST_F(TransferTest, DisconnectFlags)
{
    struct Case {
        uint32_t flags;
        uint32_t want_flags;
        uint32_t want_poll;
    };
    // Only the abort flag adds SF_ABORTED and POLL_ABORTED; release, 0 and 3 all just mark the
    // peer closed, readable and writable.
    const Case cases[] = {
        {vmm::TDI_DISCONNECT_ABORT, SF_PEER_CLOSED | SF_ABORTED, POLL_READABLE | POLL_WRITABLE | POLL_ABORTED},
        {vmm::TDI_DISCONNECT_RELEASE, SF_PEER_CLOSED, POLL_READABLE | POLL_WRITABLE},
        {0, SF_PEER_CLOSED, POLL_READABLE | POLL_WRITABLE},
        {3, SF_PEER_CLOSED, POLL_READABLE | POLL_WRITABLE},
    };
    uint32_t slot = 0;
    for (const Case& c : cases) {
        Connected(slot);
        EXPECT_EQ(transport.IndicateDisconnect(Connection(), c.flags), 0u);
        TdiSocket* s = Sock(slot);
        EXPECT_EQ(SockFlags(s) & (SF_PEER_CLOSED | SF_ABORTED), c.want_flags) << c.flags;
        EXPECT_EQ(SockFlags(s) & SF_CONNECTED, SF_CONNECTED);
        EXPECT_EQ(SockPoll(s, nullptr), c.want_poll) << c.flags;
        ++slot;
    }
}

TEST_F(TransferTest, NonBlockingReceiveOnEmptyRingThenAfterPeerClose)
{
    Connected(0, true);
    Bytes buf(16);
    Answer a = Recv(0, buf);
    EXPECT_EQ(a.eax, ERR_WOULD_BLOCK);
    EXPECT_TRUE(a.carry);
    EXPECT_TRUE(transport.CallsOf("TdiReceive").empty()) << "nothing pending: nothing posted";
    // After the peer releases, the empty ring reads as end of stream: 0 bytes with carry clear
    // rather than ERR_WOULD_BLOCK.
    transport.IndicateDisconnect(Connection(), vmm::TDI_DISCONNECT_RELEASE);
    a = Recv(0, buf);
    EXPECT_EQ(a.eax, 0u);
    EXPECT_FALSE(a.carry);
    EXPECT_EQ(a.regs.ECX, 0u);
}

TEST_F(TransferTest, IndicationBeyondTheRingIsFetchedLaterNotLost)
{
    Connected(0, true);
    Bytes stream = Pattern(62000, 5);
    uint32_t taken = 0;
    Bytes first(stream.begin(), stream.begin() + 61000);
    EXPECT_EQ(transport.IndicateReceive(Connection(), 0, first, 61000, &taken), 0u);
    EXPECT_EQ(taken, 61000u);
    // 440 bytes free: free - 1 are taken, and the rest counts as pending even though the
    // transport indicated everything it held.
    Bytes second(stream.begin() + 61000, stream.end());
    // Of the 1000 bytes indicated, 439 fit, leaving 1000 - 439 = 561 pending.
    EXPECT_EQ(transport.IndicateReceive(Connection(), 0, second, 1000, &taken), 0u);
    EXPECT_EQ(taken, 439u);
    EXPECT_EQ(Sock(0)->ring->pending, 561u);
    // The posted receive will be answered with the stream from offset 61000 + 439 = 61439 onward,
    // which is exactly the 561 pending bytes.
    transport.SetReceiveData(Bytes(stream.begin() + 61439, stream.end()));

    Bytes got, buf(70000);
    // A 70000-byte buffer drains the whole ring, 61000 + 439 = 61439 bytes, in one call; the next
    // call posts the receive.
    Answer a = Recv(0, buf);
    ASSERT_EQ(a.eax, 61439u);
    EXPECT_EQ(a.regs.ECX, 61439u);
    got.insert(got.end(), buf.begin(), buf.begin() + a.eax);
    a = Recv(0, buf);
    ASSERT_EQ(a.eax, 561u);
    got.insert(got.end(), buf.begin(), buf.begin() + a.eax);
    EXPECT_EQ(got, stream);
    auto posted = transport.CallsOf("TdiReceive");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].arg, 561u);
}

TEST_F(TransferTest, IndicationWithMoreAvailableAndAPendingReceive)
{
    Connected(0, true);
    uint32_t taken = 0;
    // Indicates 100 of 300 available bytes; the other 200 stay pending.
    EXPECT_EQ(transport.IndicateReceive(Connection(), 0, Pattern(100, 1), 300, &taken), 0u);
    EXPECT_EQ(taken, 100u);
    Bytes buf(1000);
    ASSERT_EQ(Recv(0, buf).eax, 100u);
    // The posted receive stays at the transport: would block until it completes.
    transport.Answer("TdiReceive", vmm::TDI_PENDING);
    // Reading the 100 bytes emptied the ring, so this call posts a receive for the 200; the
    // transport keeps it, so the call would block.
    EXPECT_EQ(Recv(0, buf).eax, ERR_WOULD_BLOCK);
    auto pending = transport.PendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_EQ(pending[0].buffer->Length, 200u);
    Bytes more = Pattern(200, 9);
    std::memcpy(vmm::Ptr<uint8_t>(pending[0].buffer->VirtualAddress), more.data(), 200);
    transport.Complete(0, vmm::TDI_SUCCESS, 200);
    Answer a = Recv(0, buf);
    ASSERT_EQ(a.eax, 200u);
    EXPECT_TRUE(std::equal(more.begin(), more.end(), buf.begin()));
}

class HeldBytesTest : public TransferTest {
protected:
    // A socket in slot with 300 bytes available, 100 of them indicated and read: 200 stay at
    // the transport.
    void Hold(uint32_t slot)
    {
        Connected(slot, true);
        uint32_t taken = 0;
        ASSERT_EQ(transport.IndicateReceive(Connection(), 0, Pattern(100, 1), 300, &taken), 0u);
        Bytes buf(100);
        ASSERT_EQ(Recv(slot, buf).eax, 100u);
    }
    // What the next receive fetches when the transport hands over everything at once.
    Bytes FetchRest(uint32_t slot)
    {
        // The data starts over at the pattern's first byte, so after a short earlier fetch the
        // rest is a prefix of Pattern(200, 9), not its tail.
        transport.SetReceiveData(Pattern(200, 9));
        Bytes buf(1000);
        Answer a = Recv(slot, buf);
        EXPECT_FALSE(a.carry);
        buf.resize(a.carry ? 0 : a.eax);
        return buf;
    }
};

TEST_F(HeldBytesTest, RefusedOrShortImmediateReceiveLeavesTheRestPending)
{
    Hold(0);
    // The transport refuses the posted receive outright; the 200 bytes must stay pending for the
    // next try.
    transport.Answer("TdiReceive", vmm::TDI_NO_RESOURCES);
    Bytes buf(1000);
    EXPECT_EQ(Recv(0, buf).eax, ERR_WOULD_BLOCK);
    EXPECT_EQ(FetchRest(0), Pattern(200, 9)) << "after a refusal";

    Hold(1);
    Bytes part = Pattern(200, 9);
    part.resize(50);
    transport.SetReceiveData(part);
    // A 50-byte answer to a 200-byte request leaves 200 - 50 = 150 pending, so the next fetch asks
    // for 150 and gets the first 150 bytes of the fresh data.
    ASSERT_EQ(Recv(1, buf).eax, 50u);
    part = Pattern(200, 9);
    part.resize(150);
    EXPECT_EQ(FetchRest(1), part) << "after a short answer";
}

TEST_F(HeldBytesTest, FailedOrShortCompletionLeavesTheRestPending)
{
    struct Case {
        uint32_t status;
        uint32_t count;
    };
    // A reset counts as 0 bytes received despite its count of 200; a success with 80 leaves 200 -
    // 80 = 120 pending.
    const Case cases[] = {{vmm::TDI_CONNECTION_RESET, 200}, {vmm::TDI_SUCCESS, 80}};
    uint32_t slot = 0;
    for (Case c : cases) {
        Hold(slot);
        transport.Answer("TdiReceive", vmm::TDI_PENDING);
        Bytes buf(1000);
        EXPECT_EQ(Recv(slot, buf).eax, ERR_WOULD_BLOCK);
        ASSERT_EQ(transport.PendingRequests().size(), 1u);
        transport.Complete(0, c.status, c.count);
        uint32_t got = c.status == vmm::TDI_SUCCESS ? c.count : 0;
        if (got != 0) {
            ASSERT_EQ(Recv(slot, buf).eax, got);
        }
        Bytes rest = Pattern(200, 9);
        rest.resize(200 - got);
        EXPECT_EQ(FetchRest(slot), rest) << c.status;
        ++slot;
    }
}

TEST_F(TransferTest, ReceiveAtTheTransportKeepsItsRoomInTheRing)
{
    Connected(0, true);
    uint32_t taken = 0;
    ASSERT_EQ(transport.IndicateReceive(Connection(), 0, Pattern(100, 1), 100000, &taken), 0u);
    Bytes buf(100000);
    ASSERT_EQ(Recv(0, buf).eax, 100u);
    transport.Answer("TdiReceive", vmm::TDI_PENDING);
    EXPECT_EQ(Recv(0, buf).eax, ERR_WOULD_BLOCK);
    // The ring is still empty, but its room is promised to the receive at the transport.
    EXPECT_EQ(Recv(0, buf).eax, ERR_WOULD_BLOCK);
    EXPECT_EQ(transport.IndicateReceive(Connection(), 0, Pattern(10, 2), 10, &taken), 0u);
    // With the posted receive owning all the free room, a new indication takes 0 bytes.
    EXPECT_EQ(taken, 0u);
    ASSERT_EQ(transport.CallsOf("TdiReceive").size(), 1u);
    auto pending = transport.PendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    uint32_t length = pending[0].buffer->Length;
    // The posted receive asks for the whole usable ring, kSocketRingCapacity - 1, not for the
    // 99900 bytes still pending.
    ASSERT_EQ(length, kSocketRingCapacity - 1);
    Bytes more = Pattern(length, 9);
    std::memcpy(vmm::Ptr<uint8_t>(pending[0].buffer->VirtualAddress), more.data(), length);
    transport.Complete(0, vmm::TDI_SUCCESS, length);
    Answer a = Recv(0, buf);
    ASSERT_EQ(a.eax, length);
    EXPECT_TRUE(std::equal(more.begin(), more.end(), buf.begin()));
}

TEST_F(TransferTest, DatagramIndicationsAreRefused)
{
    Create(0, 17);
    ASSERT_EQ(machine->Api(API_CONNECT, 0, 0x0100007F, 0, 53).eax, 0u);
    // TdiOpenAddress receives the kind 17 given at Create.
    EXPECT_EQ(transport.CallsOf("TdiOpenAddress")[0].arg, 17u);
    uint32_t taken = 99;
    EXPECT_EQ(transport.IndicateDatagram(transport.CallsOf("TdiSetEvent")[0].handle, Pattern(10, 0), &taken), 24u);
    EXPECT_EQ(taken, 0u);
}

TEST_F(TransferTest, BuffersPastTheCallersSegmentAreRefused)
{
    Connected(0, true);
    Bytes seg(100);
    // Each case addresses ESI to ESI+ECX in the 100-byte segment, and the end must not pass 100.
    // The cases 0xFFFFFFFF + 2 and 0 + 0xFFFFFFFF wrap in 32 bits and are still refused, while 50
    // + 50 = 100 and 99 + 1 = 100 fit exactly.
    struct Case {
        uint32_t code, esi, ecx, want;
    };
    const Case cases[] = {
        {API_SEND, 0, 101, ERR_BAD_BUFFER},
        {API_SEND, 50, 51, ERR_BAD_BUFFER},
        {API_SEND, 100, 1, ERR_BAD_BUFFER},
        {API_SEND, 0xFFFFFFFF, 2, ERR_BAD_BUFFER},
        {API_SEND, 0, 0xFFFFFFFF, ERR_BAD_BUFFER},
        {API_RECV, 0, 101, ERR_BAD_BUFFER},
        {API_RECV, 99, 2, ERR_BAD_BUFFER},
        {API_SEND, 50, 50, 50},
        {API_SEND, 99, 1, 1},
    };
    for (const Case& c : cases) {
        vmm::ClientRegs r{};
        r.EAX = c.code;
        r.EDI = 0;
        r.ESI = c.esi;
        r.ECX = c.ecx;
        r.DS = machine->Segment(seg);
        EXPECT_EQ(machine->Call(r).eax, c.want) << c.code << " esi " << c.esi << " ecx " << c.ecx;
    }
    EXPECT_EQ(transport.CallsOf("TdiSend").size(), 1u) << "only the first good send reached the transport";
    vmm::ClientRegs r{};
    r.EAX = API_SEND;
    r.ECX = 1;
    r.DS = 0x7777;  // no such selector
    EXPECT_EQ(machine->Call(r).eax, ERR_BAD_BUFFER);
}

// TdiSend refuses the only record at once; the call answers the negated status, 0u - status, with
// carry set, and leaves no record or status behind.
TEST_F(TransferTest, RefusedFirstSendLeavesTheQueueAsItWas)
{
    Connected(0, true);
    transport.Answer("TdiSend", vmm::TDI_INVALID_CONNECTION);
    Answer a = Send(0, Pattern(100, 0));
    EXPECT_EQ(a.eax, 0u - vmm::TDI_INVALID_CONNECTION);
    EXPECT_TRUE(a.carry);
    EXPECT_EQ(StatusWord(0), 0u);
    EXPECT_EQ(Sock(0)->send_head, nullptr);
}

// The transport refuses the first send at once, but only after a second send has joined the
// queue behind it (the first goes to the transport outside the interrupt lock).
std::function<void()> g_during_send;
// The scripted transport's own TdiSend, which the wrapper forwards to.
uint32_t (*g_scripted_send)(vmm::TDI_REQUEST*, uint16_t, uint32_t, vmm::NDIS_BUFFER*);
// std::exchange clears the hook before running it, so a TdiSend reached from inside the hook goes
// straight to the transport instead of running the hook again.
uint32_t SendWithInterleaving(vmm::TDI_REQUEST* req, uint16_t flags, uint32_t length, vmm::NDIS_BUFFER* buffer)
{
    if (auto during = std::exchange(g_during_send, nullptr))
        during();
    return g_scripted_send(req, flags, length, buffer);
}

TEST_F(TransferTest, SendQueuedBehindARefusedFirstSendStillGoes)
{
    Connected(0, true);
    vmm::TdiDispatchTable* table = transport.Table();
    g_scripted_send = table->TdiSend;
    table->TdiSend = SendWithInterleaving;
    Answer second{};
    // The hook sends a second record while the first is still inside TdiSend, so the second can
    // only queue behind it.
    g_during_send = [&] { second = Send(0, Pattern(200, 2)); };
    transport.Answer("TdiSend", vmm::TDI_INVALID_CONNECTION);
    Answer first = Send(0, Pattern(100, 1));
    // Restores the table before the checks so that a failing ASSERT cannot leave the wrapper
    // installed.
    table->TdiSend = g_scripted_send;
    EXPECT_EQ(first.eax, 0u - vmm::TDI_INVALID_CONNECTION);
    EXPECT_EQ(second.eax, 200u);
    auto sends = transport.CallsOf("TdiSend");
    ASSERT_EQ(sends.size(), 2u) << "the queued send was never handed to the transport";
    EXPECT_EQ(sends[1].bytes, Pattern(200, 2));
    // Only the 200 bytes are queued, and the refused first send left nothing in the high half.
    EXPECT_EQ(StatusWord(0), 200u);
    transport.Complete(0, vmm::TDI_SUCCESS, 200);
    EXPECT_EQ(StatusWord(0), 0u);
    EXPECT_EQ(Sock(0)->send_head, nullptr);
}

TEST_F(TransferTest, RefusedNextSendDoesNotStallTheQueue)
{
    Connected(0, true);
    ASSERT_EQ(Send(0, Pattern(100, 1)).eax, 100u);
    ASSERT_EQ(Send(0, Pattern(200, 2)).eax, 200u);
    ASSERT_EQ(Send(0, Pattern(300, 3)).eax, 300u);
    transport.Answer("TdiSend", vmm::TDI_CONNECTION_RESET);
    transport.Complete(0, vmm::TDI_SUCCESS, 100);
    // The second record was refused at once; the third went on.
    auto sends = transport.CallsOf("TdiSend");
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[2].bytes, Pattern(300, 3));
    // The refused 200-byte record's status sits in the high half, while only the 300-byte record
    // remains queued.
    EXPECT_EQ(StatusWord(0), (vmm::TDI_CONNECTION_RESET << 16) + 300u);
    transport.Complete(0, vmm::TDI_SUCCESS, 300);
    EXPECT_EQ(StatusWord(0), 0u);
    ASSERT_EQ(Send(0, Pattern(10, 4)).eax, 10u);
    EXPECT_EQ(transport.CallsOf("TdiSend").size(), 4u) << "an empty queue sends at once";
}

TEST_F(TransferTest, SendTheTransportFinishesAtOnceIsRetired)
{
    Connected(0, true);
    // An immediate success retires the record at once: nothing stays queued and the next send goes
    // straight to the transport.
    transport.Answer("TdiSend", vmm::TDI_SUCCESS);
    ASSERT_EQ(Send(0, Pattern(100, 1)).eax, 100u);
    EXPECT_EQ(StatusWord(0), 0u);
    ASSERT_EQ(Send(0, Pattern(50, 1)).eax, 50u);
    EXPECT_EQ(transport.CallsOf("TdiSend").size(), 2u);
}

TEST_F(TransferTest, OversizedSendGoesAloneOnceTheQueueIsEmpty)
{
    Connected(0, true);
    ASSERT_EQ(Send(0, Pattern(10, 0)).eax, 10u);
    // A 6000-byte send alone exceeds the queue bound, so it waits while 10 bytes are queued and is
    // accepted once the queue is empty.
    EXPECT_EQ(Send(0, Pattern(6000, 0)).eax, ERR_WOULD_BLOCK);
    transport.Complete(0, 0, 10);
    Answer a = Send(0, Pattern(6000, 0));
    EXPECT_EQ(a.eax, 6000u);
    EXPECT_EQ(a.regs.ECX, 6000u);
}

TEST_F(TransferTest, BlockingReceiveReturnsWhenBytesArriveAtMostEcx)
{
    Connected(0);
    Bytes buf(10);
    Answer a{};
    std::thread caller([&] { a = Recv(0, buf); });
    // Wait until the caller is blocked, then indicate.
    ASSERT_TRUE(WaitUntil([&] { return Blocked(0) == 1; }));
    uint32_t taken = 0;
    transport.IndicateReceive(Connection(), 0, Pattern(100, 3), 100, &taken);
    caller.join();
    // The receive returns as soon as bytes arrive, taking at most ECX = 10 of the 100; the other
    // 90 stay in the ring.
    EXPECT_EQ(a.eax, 10u);
    EXPECT_EQ(a.regs.ECX, 10u);
    Bytes sent = Pattern(100, 3);
    EXPECT_EQ(buf, Bytes(sent.begin(), sent.begin() + 10));
    Bytes rest(200);
    EXPECT_EQ(Recv(0, rest).eax, 90u);
    EXPECT_EQ(Blocked(0), 0u);
}

TEST_F(TransferTest, BlockingCallsThatNothingCouldWake)
{
    Create(0);
    Bytes buf(10);
    EXPECT_EQ(Recv(0, buf).eax, ERR_NO_CONNECTION) << "stream without a connection";
    Connected(1);
    Bytes none;
    Answer a = machine->Transfer(API_RECV, 1, buf, 0);
    EXPECT_EQ(a.eax, 0u) << "no room asked for: answered at once";
    EXPECT_FALSE(a.carry);
}

TEST_F(TransferTest, BlockedSenderWakesWhenTheQueueDrains)
{
    Connected(0);
    ASSERT_EQ(Send(0, Pattern(4000, 1)).eax, 4000u);
    Answer a{};
    // Adding 3000 to the queued 4000 gives 7000, which would exceed the bound, so this send blocks
    // until the completion below drains the 4000.
    std::thread caller([&] { a = Send(0, Pattern(3000, 2)); });
    ASSERT_TRUE(WaitUntil([&] { return Blocked(0) == 1; }));
    transport.Complete(0, 0, 4000);
    caller.join();
    EXPECT_EQ(a.eax, 3000u);
    EXPECT_EQ(transport.CallsOf("TdiSend").back().bytes, Pattern(3000, 2));
}

TEST_F(TransferTest, CloseWithRequestsAtTheTransport)
{
    Connected(0, true);
    ASSERT_EQ(Send(0, Pattern(100, 1)).eax, 100u);
    ASSERT_EQ(Send(0, Pattern(100, 2)).eax, 100u);
    transport.Answer("TdiCloseConnection", vmm::TDI_PENDING);
    transport.Answer("TdiCloseAddress", vmm::TDI_PENDING);
    uint32_t connection = Connection();
    ASSERT_EQ(machine->Api(API_CLOSE, 0).eax, 0u);
    EXPECT_GT(vmm::HeapLiveBlocks(), baseline_ + 1) << "the socket waits for its requests";
    // Events racing the close find the socket closed and take nothing.
    uint32_t taken = 5;
    // Neither indication takes any data; taken is preset to 5 to show that the handler writes 0.
    EXPECT_EQ(transport.IndicateReceive(connection, 0, Pattern(10, 0), 10, &taken), 23u);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(transport.IndicateDisconnect(connection, 2), 0u);
    // The send completion does not hand the second record to a closing connection.
    transport.Complete(0, vmm::TDI_CANCELLED, 0);
    EXPECT_EQ(transport.CallsOf("TdiSend").size(), 1u);
    transport.CompleteAll(vmm::TDI_SUCCESS);
    EXPECT_EQ(vmm::HeapLiveBlocks(), baseline_ + 1) << "freed once the last request finished; the table stays";
}

TEST_F(TransferTest, MachineEndWithAPostedReceive)
{
    Connected(0, true);
    uint32_t taken = 0;
    transport.IndicateReceive(Connection(), 0, Pattern(10, 1), 50, &taken);
    Bytes buf(100);
    ASSERT_EQ(Recv(0, buf).eax, 10u);
    transport.Answer("TdiReceive", vmm::TDI_PENDING);
    EXPECT_EQ(Recv(0, buf).eax, ERR_WOULD_BLOCK);
    machine->Destroy();
    // The posted receive completes after the machine and its sockets are gone.
    transport.CompleteAll(vmm::TDI_CANCELLED);
    // The count is back to baseline_: the late completion freed the socket, and the table went
    // with the machine.
    EXPECT_EQ(vmm::HeapLiveBlocks(), baseline_);
}

}  // namespace
}  // namespace kelsk_test
