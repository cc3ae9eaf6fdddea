// The timer thread and two application threads use every lock of the client at
// once, each in the documented order. Run under ThreadSanitizer (label threads).
#include "timer_fixture.h"

#include "client/timer/client_lock.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Time runs a thousand times faster: a connection is idle for 40 s after 40 ms.
w32::DWORD FastTick()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<w32::DWORD>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

const std::string kRequest("\x00\x04\xAA\xBB", 4);
const std::string kKeepAlive("\x00\x02", 2);

// What an application thread does with the locks: enter the client, register at
// log-in, send a frame as SendRaw does (now and then, so that the connection also
// idles), unregister as Disconnect does.
void ApplicationRound(w32::SOCKET s, int round)
{
    kel::ClientLockGuard client;
    kel::RegisterKeepAliveCallbacks();
    kel::SocketLock();
    const uint32_t tick = kel::KeepAliveTick();
    if (round % 50 == 0) {
        EXPECT_EQ(w32::send(s, kRequest.data(), static_cast<int>(kRequest.size()), 0), 4);
        kel::Session().transport.lastSendTick = tick;
    }
    kel::SocketUnlock();
    kel::CurrentTick();
    if (round % 7 == 0)
        kel::TimerUnregister(kel::KelSendKeepAlive);
}

// Splits the peer's byte stream into frames by their length words.
std::vector<std::string> Frames(const std::string& stream)
{
    std::vector<std::string> frames;
    size_t at = 0;
    while (at + 2 <= stream.size()) {
        size_t len = (static_cast<uint8_t>(stream[at]) << 8) | static_cast<uint8_t>(stream[at + 1]);
        if (len < 2 || at + len > stream.size())
            break;
        frames.push_back(stream.substr(at, len));
        at += len;
    }
    if (at != stream.size())
        frames.push_back("broken: " + stream.substr(at));
    return frames;
}

class TimerLockOrderTest : public timertest::TimerTest {};

TEST_F(TimerLockOrderTest, TimerThreadAndApplicationThreadsShareTheLocks)
{
    w32::SetTickSource(FastTick);
    kel::ClientLockInit();
    timertest::SocketPair pair;
    ASSERT_EQ(kel::TimerInit(), 0);
    ASSERT_EQ(kel::TimerStart(), 1);

    std::string stream;
    std::atomic<bool> keepAliveSeen{false};
    std::thread peer([&] {
        char buf[256];
        for (long n; (n = loopback::Read(pair.Peer(), buf, sizeof buf)) > 0;) {
            stream.append(buf, n);
            for (const std::string& f : Frames(stream))
                if (f == kKeepAlive)
                    keepAliveSeen = true;
        }
    });

    std::atomic<bool> stop{false};
    auto app = [&] {
        for (int round = 0; !stop; ++round) {
            ApplicationRound(pair.Client(), round);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    std::thread first(app), second(app);
    // The keep-alive tick moves about once a second; the first idle step after it
    // brings a keep-alive. The watchdog bounds the wait.
    while (!keepAliveSeen)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    first.join();
    second.join();
    {
        kel::ClientLockGuard client;  // KELDISCONN
        kel::TimerStop();
    }
    w32::shutdown(pair.Client(), w32::SD_SEND);
    peer.join();

    for (const std::string& f : Frames(stream))
        ASSERT_TRUE(f == kRequest || f == kKeepAlive) << f;
    EXPECT_EQ(kel::Session().timer.keepAliveFailed, 0);
}

}  // namespace
