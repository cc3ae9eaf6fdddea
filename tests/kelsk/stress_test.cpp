#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "tests/kelsk/peer.h"

namespace kelsk_test {
namespace {

using namespace kelsk;
using namespace std::chrono_literals;

constexpr std::size_t kTotal = std::size_t{8} << 20;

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

    std::size_t peer_got = 0, peer_bad = kTotal;
    std::thread reader([&] {
        std::vector<uint8_t> buf(65536);
        while (peer_got < kTotal) {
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

    std::mt19937 rng(12345);
    std::uniform_int_distribution<uint32_t> send_size(1, 6000), recv_size(1, 9000);
    std::vector<uint8_t> out(6000), in(9000);
    std::size_t sent = 0, received = 0, bad = kTotal;
    while (sent < kTotal || received < kTotal) {
        bool progress = false;
        if (sent < kTotal) {
            uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(send_size(rng), kTotal - sent));
            for (uint32_t i = 0; i < n; ++i)
                out[i] = StreamByte(sent + i, 1);
            Answer a = machine->Transfer(API_SEND, 0, out, n);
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

INSTANTIATE_TEST_SUITE_P(Modes, StressTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NonBlocking" : "Blocking"; });

}  // namespace
}  // namespace kelsk_test
