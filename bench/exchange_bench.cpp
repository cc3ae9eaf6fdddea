// The client's cost of one exchange: requests through ExecCmd against a loopback peer,
// measured against raw round trips of the same frame sizes over the same connection to
// the same peer thread. For each size, plain and scrambled, short blocks of the two
// alternate (exchanges, raw, exchanges, raw, ...); one line per size and mode gives the
// median exchange block over the median raw block, in CPU time of this thread and in
// wall time. Argument: seconds per size and mode (default 2).
#include "bench/pong_peer.h"
#include "client/exchange/exec_cmd.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/win32/sockets.h"
#include "wire/byte_order.h"
#include "wire/codes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t kSeed = 0x5EED1234;
constexpr int64_t kBlockNs = 1'000'000;  // aimed wall time of one block
constexpr int kWarmUpBlocks = 8;
constexpr int kWarmUpRounds = 16;  // per warm-up block

struct Case {
    uint16_t request;
    uint16_t answer;
    bool scrambled;
};

constexpr Case kCases[] = {{16, 64, false}, {256, 4096, false}, {1024, 8192, false},
                           {16, 64, true},  {256, 4096, true},  {1024, 8192, true}};

struct Clocks {
    int64_t cpuNs = 0;
    int64_t wallNs = 0;
};

int64_t Read(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Clocks Now() { return {Read(CLOCK_THREAD_CPUTIME_ID), Read(CLOCK_MONOTONIC)}; }

std::vector<uint8_t> Answer(const Case& c)
{
    std::vector<uint8_t> f(c.answer, 0x5A);
    kel::PutBE16(f.data(), c.answer);
    kel::PutU16(f.data() + 8, kel::ResponseFlags::Done);
    if (c.scrambled) {
        kel::ScrambleState s;
        s.sessionSeed = kSeed;
        kel::InitSessionScramble(s);
        kel::ApplySessionScramble(s, f.data(), f.size());
    }
    return f;
}

bool Connect(uint16_t port)
{
    auto& st = kel::Session();
    st = kel::SessionState{};
    kel::ClientLockInit();
    kel::NetInit();
    if (kel::AllocCommBuffers() != 0 || kel::NetConnect(1, "127.0.0.1", port) != 0)
        return false;
    st.connected = 1;
    st.clientId = 1;
    return true;
}

void Disconnect()
{
    kel::NetClose();
    kel::FreeCommBuffers();
    kel::FreeScramble(kel::Session().scramble);
    kel::NetCleanup();
}

bool Scramble(bool on)
{
    auto& s = kel::Session().scramble;
    kel::FreeScramble(s);
    s.sessionSeed = on ? kSeed : 0;
    return kel::InitSessionScramble(s) == 0;
}

// One exchange through the client.
bool Exchange(const Case& c)
{
    kel::PutRequestArgs(0, 0, 0, 0);
    return kel::ExecCmd(kel::REQ_REC_COUNT, -1, c.request) == 0;
}

// One raw round trip on the client's socket: the request as it stands, then whatever
// arrives until the answer's length is complete.
struct Raw {
    std::vector<uint8_t> out, in = std::vector<uint8_t>(65536);

    bool RoundTrip()
    {
        const w32::SOCKET s = kel::Session().transport.serverSocket;
        if (w32::send(s, reinterpret_cast<const char*>(out.data()), int(out.size()), 0) != int(out.size()))
            return false;
        size_t got = 0, length = 2;
        while (got < length) {
            int r = w32::recv(s, reinterpret_cast<char*>(in.data() + got), int(in.size() - got), 0);
            if (r <= 0)
                return false;
            got += size_t(r);
            if (got >= 2)
                length = std::max<size_t>(kel::GetBE16(in.data()), 2);
        }
        return got == length;
    }
};

struct Blocks {
    std::vector<int64_t> cpu, wall;
};

template <class RoundTrip>
bool RunBlock(int rounds, RoundTrip roundTrip, Blocks& into)
{
    const Clocks start = Now();
    for (int i = 0; i < rounds; ++i)
        if (!roundTrip())
            return false;
    const Clocks end = Now();
    into.cpu.push_back(end.cpuNs - start.cpuNs);
    into.wall.push_back(end.wallNs - start.wallNs);
    return true;
}

double Median(std::vector<int64_t> v)
{
    auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return double(*mid);
}

bool Measure(bench::PongPeer& peer, size_t index, double seconds)
{
    const Case& c = kCases[index];
    peer.Select(index);
    if (!Scramble(c.scrambled))
        return false;
    Raw raw;
    raw.out.assign(c.request, 0);
    kel::PutBE16(raw.out.data(), c.request);
    auto exchange = [&c] { return Exchange(c); };
    auto roundTrip = [&raw] { return raw.RoundTrip(); };

    // Warm-up blocks of both kinds; the median raw one sets the rounds per block.
    Blocks exchanges, rawTrips;
    for (int i = 0; i < kWarmUpBlocks; ++i)
        if (!RunBlock(kWarmUpRounds, exchange, exchanges) || !RunBlock(kWarmUpRounds, roundTrip, rawTrips))
            return false;
    const int64_t perRound = std::max<int64_t>(int64_t(Median(rawTrips.wall)) / kWarmUpRounds, 1);
    const int rounds = int(std::clamp<int64_t>(kBlockNs / perRound, 4, 4096));
    exchanges = rawTrips = Blocks{};
    const int64_t end = Now().wallNs + int64_t(seconds * 1e9);
    while (Now().wallNs < end)
        if (!RunBlock(rounds, exchange, exchanges) || !RunBlock(rounds, roundTrip, rawTrips))
            return false;
    std::printf("exchange %u/%u %s: cpu ratio %.2f, wall ratio %.2f\n", c.request, c.answer,
                c.scrambled ? "scrambled" : "plain", Median(exchanges.cpu) / Median(rawTrips.cpu),
                Median(exchanges.wall) / Median(rawTrips.wall));
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 2.0;
    if (argc > 2 || !(seconds > 0)) {
        std::fprintf(stderr, "usage: %s [seconds per size and mode]\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<uint8_t>> answers;
    for (const Case& c : kCases)
        answers.push_back(Answer(c));
    bench::PongPeer peer(std::move(answers));
    if (!Connect(peer.port())) {
        std::fprintf(stderr, "cannot connect to the peer\n");
        return 1;
    }
    int status = 0;
    for (size_t i = 0; i < std::size(kCases); ++i) {
        if (!Measure(peer, i, seconds)) {
            std::fprintf(stderr, "exchange %u/%u failed\n", kCases[i].request, kCases[i].answer);
            status = 1;
            break;
        }
    }
    Disconnect();
    return status;
}
