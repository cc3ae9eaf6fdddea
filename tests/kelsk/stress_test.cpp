/*
 * Runs long and concurrent loads through the driver over the real loopback peer. One parameterized
 * test moves 8 MiB each way at once, in blocking or non-blocking mode. The peer's reader and
 * writer each run on their own thread, while the driver's sends and receives interleave on the
 * test thread. Every byte is a function of its offset, so the first wrong one can be named. Crowd
 * starts threads together so that many connects, creates or closes race on the same slots, and the
 * tests count which calls succeeded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "tests/kelsk/peer.h"

namespace kelsk_test {
namespace {

using namespace kelsk;
using namespace std::chrono_literals;

// 8 shifted left by 20: 8 MiB.
constexpr std::size_t kTotal = std::size_t{8} << 20;

// Gives the byte at an offset of a stream, mixed with a salt. Salt 1 marks bytes the driver sends
// and salt 2 bytes the peer sends, so the two directions differ and a misplaced byte is caught.
uint8_t StreamByte(std::size_t offset, uint64_t salt)
{
    uint64_t x = (offset + salt) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint8_t>(x >> 56);
}

class StressTest : public LoopbackDriverTest, public ::testing::WithParamInterface<bool> {};

// 8 MB each way at once, in chunks of random size (some above the send queue limit), every
// byte checked at both ends.
TEST_P(StressTest, EightMegabytesEachWay)
{
    const bool nonblocking = GetParam();
    Watchdog dog(240s);
    Connect(0);
    if (nonblocking) {
        ASSERT_EQ(machine->Api(API_NONBLOCK, 0, 0, 1, 1).eax, 0u);
    }

    // peer_bad starting at kTotal means no wrong byte yet; only the first mismatch is kept.
    std::size_t peer_got = 0, peer_bad = kTotal;
    std::thread reader([&] {
        std::vector<uint8_t> buf(65536);
        while (peer_got < kTotal) {
            // recv can return any amount, so offsets are counted across calls. A zero or failed
            // return ends the reader early, and the final checks see the shortfall.
            ssize_t k = recv(peer.fd(), buf.data(), buf.size(), 0);
            if (k <= 0)
                return;
            for (ssize_t i = 0; i < k; ++i)
                if (buf[i] != StreamByte(peer_got + i, 1) && peer_bad == kTotal)
                    peer_bad = peer_got + i;
            peer_got += static_cast<std::size_t>(k);
        }
    });
    std::thread writer([&] {
        std::mt19937 rng(777);
        std::vector<uint8_t> buf(20000);
        for (std::size_t at = 0; at < kTotal;) {
            std::size_t n =
                std::min<std::size_t>(std::uniform_int_distribution<std::size_t>(1, 20000)(rng), kTotal - at);
            for (std::size_t i = 0; i < n; ++i)
                buf[i] = StreamByte(at + i, 2);
            if (!peer.WriteAll(buf.data(), n))
                return;
            at += n;
        }
    });

    // The fixed seeds make the chunk sizes repeat from run to run.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<uint32_t> send_size(1, 6000), recv_size(1, 9000);
    std::vector<uint8_t> out(6000), in(9000);
    std::size_t sent = 0, received = 0, bad = kTotal;
    // Each pass makes one send and one receive on this thread, while the peer's own threads keep
    // both directions moving.
    while (sent < kTotal || received < kTotal) {
        bool progress = false;
        if (sent < kTotal) {
            uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(send_size(rng), kTotal - sent));
            for (uint32_t i = 0; i < n; ++i)
                out[i] = StreamByte(sent + i, 1);
            Answer a = machine->Transfer(API_SEND, 0, out, n);
            // In blocking mode every send must take all n bytes. In non-blocking mode the only
            // other answer allowed is ERR_WOULD_BLOCK, and the next pass rebuilds bytes from the
            // same offset with a new size.
            if (a.eax == n) {
                sent += n;
                progress = true;
            } else {
                ASSERT_TRUE(nonblocking && a.eax == ERR_WOULD_BLOCK) << "send answered " << a.eax;
            }
        }
        if (received < kTotal) {
            uint32_t m = recv_size(rng);
            Answer a = machine->Transfer(API_RECV, 0, in, m);
            // Only a positive signed count is data. Zero or a negative value falls through to the
            // check below.
            if (static_cast<int32_t>(a.eax) > 0) {
                ASSERT_LE(a.eax, m);
                for (uint32_t i = 0; i < a.eax; ++i)
                    if (in[i] != StreamByte(received + i, 2) && bad == kTotal)
                        bad = received + i;
                received += a.eax;
                progress = true;
            } else {
                ASSERT_TRUE(nonblocking && a.eax == ERR_WOULD_BLOCK) << "receive answered " << a.eax;
            }
        }
        // When neither call moved anything, a short sleep keeps the non-blocking loop from
        // spinning.
        if (!progress)
            std::this_thread::sleep_for(100us);
    }
    writer.join();
    reader.join();
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(bad, kTotal) << "first wrong byte received by the driver";
    EXPECT_EQ(peer_got, kTotal);
    EXPECT_EQ(peer_bad, kTotal) << "first wrong byte received by the peer";
    EXPECT_EQ(machine->Api(API_CLOSE, 0).eax, 0u);
}

// The parameter names the two runs Blocking and NonBlocking.
INSTANTIATE_TEST_SUITE_P(Modes, StressTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NonBlocking" : "Blocking"; });

// Threads that start one call each at the same moment and wait for them all.
class Crowd {
public:
    void Run(int threads, const std::function<void(int)>& call)
    {
        std::atomic<int> ready{0};
        std::vector<std::thread> crowd;
        for (int t = 0; t < threads; ++t)
            crowd.emplace_back([&, t] {
                // Each thread counts itself in and spins until all have, so the calls start as
                // close together as the scheduler allows.
                ++ready;
                while (ready.load() < threads)
                    std::this_thread::yield();
                call(t);
            });
        for (std::thread& t : crowd)
            t.join();
    }
};

// Connections a non-blocking listener has waiting, each accepted and closed.
int AcceptWaiting(int listener)
{
    int n = 0;
    // The listener is non-blocking, so accept4 fails once no connection is waiting and the loop
    // ends.
    for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n)
        close(fd);
    return n;
}

using ConcurrentCallsTest = LoopbackDriverTest;

// Eight threads connect one socket at once, 20 times over: one connect of each round succeeds,
// the others are refused, and the peer sees one connection per socket.
TEST_F(ConcurrentCallsTest, ConnectsOfOneSocketOpenOneConnection)
{
    Watchdog dog(120s);
    // A separate non-blocking listener lets the test count the connections that reach it after
    // each round.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 64), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(machine->Api(API_SOCKET, 0, 6).eax, 0u);
        std::atomic<int> connected{0}, refused{0};
        Crowd().Run(8, [&](int) {
            uint32_t answer = machine->Api(API_CONNECT, 0, Peer::kLoopback, 0, at.sin_port).eax;
            // Each answer goes to one counter; only 0 and ERR_NO_CONNECTION are allowed.
            ++(answer == 0 ? connected : refused);
            EXPECT_TRUE(answer == 0 || answer == ERR_NO_CONNECTION) << answer;
        });
        EXPECT_EQ(connected.load(), 1) << "round " << round;
        EXPECT_EQ(refused.load(), 7) << "round " << round;
        pollfd p{listener, POLLIN, 0};
        // Waits up to 10 seconds for the winning connection before counting.
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        EXPECT_EQ(AcceptWaiting(listener), 1) << "round " << round;
        // Closing frees slot 0 for the next round's API_SOCKET.
        EXPECT_EQ(machine->Api(API_CLOSE, 0).eax, 0u);
    }
    close(listener);
}

// Threads create and close sockets in two slots at once: every socket made is closed once, by
// one close that answers 0, or is still in its slot at the end.
TEST_F(ConcurrentCallsTest, ClosesRemoveTheSocketsTheyFound)
{
    Watchdog dog(120s);
    std::atomic<int> created{0}, closed{0};
    Crowd().Run(8, [&](int t) {
        for (int i = 0; i < 1000; ++i) {
            // Thread t starts on slot t % 2 and alternates, so every thread works both slots.
            uint32_t slot = (i + t) % 2;
            uint32_t answer = machine->Api(API_SOCKET, slot, 6).eax;
            EXPECT_TRUE(answer == 0 || answer == ERR_SLOT_IN_USE) << answer;
            // Only successful creates and successful closes are counted.
            created += answer == 0;
            answer = machine->Api(API_CLOSE, slot).eax;
            EXPECT_TRUE(answer == 0 || answer == ERR_BAD_SOCKET) << answer;
            closed += answer == 0;
        }
    });
    // Sockets still in a slot after all threads finish are closed here, so every socket created
    // should match exactly one successful close.
    for (uint32_t slot : {0u, 1u})
        closed += machine->Api(API_CLOSE, slot).eax == 0;
    EXPECT_EQ(closed.load(), created.load());
}

}  // namespace
}  // namespace kelsk_test
