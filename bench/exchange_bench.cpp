// One request and its answer through ExecCmd against a loopback peer, beside a raw
// socket ping-pong of the same frame sizes against the same peer; plain and scrambled.
// Arguments: request bytes, answer bytes, scrambled (0 or 1).
#include "bench/pong_peer.h"
#include "client/exchange/exec_cmd.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/win32/sockets.h"
#include "wire/byte_order.h"
#include "wire/codes.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr uint32_t kSeed = 0x5EED1234;

std::vector<uint8_t> Answer(size_t size, bool scrambled)
{
    std::vector<uint8_t> f(size, 0x5A);
    kel::PutBE16(f.data(), uint16_t(size));
    kel::PutU16(f.data() + 8, kel::ResponseFlags::Done);
    if (scrambled) {
        kel::ScrambleState s;
        s.sessionSeed = kSeed;
        kel::InitSessionScramble(s);
        kel::ScrambleFrame(*s.sessionTable, f.data(), f.size());
    }
    return f;
}

void Connect(uint16_t port, bool scrambled)
{
    auto& st = kel::Session();
    st = kel::SessionState{};
    kel::ClientLockInit();
    kel::NetInit();
    kel::AllocCommBuffers();
    kel::NetConnect(1, "127.0.0.1", port);
    st.connected = 1;
    st.clientId = 1;
    st.scramble.sessionSeed = scrambled ? kSeed : 0;
    kel::InitSessionScramble(st.scramble);
}

void Disconnect()
{
    kel::NetClose();
    kel::FreeCommBuffers();
    kel::FreeScramble(kel::Session().scramble);
    kel::NetCleanup();
}

void BM_ExecCmd(benchmark::State& state)
{
    const auto request = uint16_t(state.range(0));
    const bool scrambled = state.range(2) != 0;
    bench::PongPeer peer(Answer(size_t(state.range(1)), scrambled));
    Connect(peer.port(), scrambled);
    for (auto _ : state) {
        kel::PutRequestArgs(0, 0, 0, 0);
        if (kel::ExecCmd(kel::REQ_REC_COUNT, -1, request) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) + state.range(1)));
    Disconnect();
}

bool RawRecv(w32::SOCKET s, uint8_t* into, size_t n)
{
    for (size_t got = 0; got < n;) {
        int r = w32::recv(s, reinterpret_cast<char*>(into + got), int(n - got), 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

void BM_RawPingPong(benchmark::State& state)
{
    const size_t request = size_t(state.range(0)), answer = size_t(state.range(1));
    bench::PongPeer peer(Answer(answer, state.range(2) != 0));
    Connect(peer.port(), false);
    const w32::SOCKET s = kel::Session().transport.serverSocket;
    std::vector<uint8_t> out(request, 0), in(65536);
    kel::PutBE16(out.data(), uint16_t(request));
    for (auto _ : state) {
        if (w32::send(s, reinterpret_cast<const char*>(out.data()), int(out.size()), 0) != int(out.size()) ||
            !RawRecv(s, in.data(), 2) || !RawRecv(s, in.data() + 2, kel::GetBE16(in.data()) - 2u)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t(request + answer));
    Disconnect();
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int scrambled : {0, 1})
        for (auto [rq, ans] : {std::pair{16, 64}, std::pair{256, 4096}, std::pair{1024, 8192}})
            b->Args({rq, ans, scrambled});
}

BENCHMARK(BM_ExecCmd)->Apply(Sizes)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Apply(Sizes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
