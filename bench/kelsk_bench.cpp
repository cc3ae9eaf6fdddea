// One KELSK stream socket's one-way throughput over the loopback transport, each way in turn:
// a protected-mode program sending to a plain TCP peer on 127.0.0.1 that drains it, then the
// peer sending and the program receiving with blocking calls. Each way moves the given
// megabytes or runs the given seconds, whichever ends first, and prints MB/s. Arguments:
// megabytes (default 256), seconds (default 5), bytes per send call (default 4096).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "driver/kelsk.h"
#include "platform/vmm/client_regs.h"
#include "platform/vmm/device.h"
#include "platform/vmm/loopback_transport.h"
#include "platform/vmm/vm.h"
#include "platform/vmm/vtdi.h"
#include "tests/kelsk/entry.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 as a transport address stores it
constexpr uint32_t kReceiveSize = 61440;
constexpr std::size_t kPeerChunk = 65536;

struct Limits {
    std::size_t bytes;
    Clock::duration time;
    uint32_t send_size;
};

// A protected-mode program of one machine, calling KELSK through its entry point.
class Program {
public:
    Program() : vm_(vmm::CreateVM()), entry_(kelsk_test::KelskEntry(vm_)) {}
    ~Program() { vmm::DestroyVM(vm_); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    uint32_t Api(uint32_t code, uint32_t ebx = 0, uint32_t edx = 0)
    {
        vmm::ClientRegs r{};
        r.EAX = code;
        r.EBX = ebx;
        r.EDX = edx;
        vmm::CallPm(vm_, entry_.es, entry_.di, r);
        return r.EAX;
    }
    // A send or receive of length bytes at buf (slot 0).
    uint32_t Transfer(uint32_t code, std::vector<uint8_t>& buf, uint32_t length)
    {
        vmm::ClientRegs r{};
        r.EAX = code;
        r.ECX = length;
        r.DS = vmm::AllocSelector(vm_, buf.data(), static_cast<uint32_t>(buf.size() - 1));
        vmm::CallPm(vm_, entry_.es, entry_.di, r);
        vmm::FreeSelector(vm_, r.DS);
        return r.EAX;
    }

private:
    vmm::VMHandle vm_;
    kelsk_test::PmEntry entry_;
};

int Listener(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    *port = a.sin_port;
    return fd;
}

int AcceptOne(int listener)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

double MegabytesPerSecond(std::size_t bytes, Clock::duration d)
{
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// The program sends until the limits; the peer reads every byte. The time runs until the
// peer has the last one.
bool MeasureSend(Program& p, int peer, const Limits& l)
{
    std::atomic<std::size_t> target{SIZE_MAX};
    std::size_t got = 0;
    Clock::time_point last{};
    std::thread reader([&] {
        std::vector<uint8_t> buf(kPeerChunk);
        while (got < target) {
            pollfd in{peer, POLLIN, 0};
            if (poll(&in, 1, 100) == 0)
                continue;
            ssize_t k = recv(peer, buf.data(), buf.size(), MSG_DONTWAIT);
            if (k <= 0)
                break;
            got += static_cast<std::size_t>(k);
        }
        last = Clock::now();
    });
    std::vector<uint8_t> out(l.send_size, 0x5A);
    const Clock::time_point start = Clock::now();
    std::size_t sent = 0;
    bool refused = false;
    while (!refused && sent < l.bytes && Clock::now() - start < l.time) {
        refused = p.Transfer(kelsk::API_SEND, out, l.send_size) != l.send_size;
        if (!refused)
            sent += l.send_size;
    }
    target = sent;
    reader.join();
    if (refused || got != sent)
        return false;
    std::printf("send: %zu bytes in %.3f s, %.1f MB/s\n", sent, std::chrono::duration<double>(last - start).count(),
                MegabytesPerSecond(sent, last - start));
    return true;
}

// The peer writes until the limits and then ends its side; the program receives every byte
// with blocking calls, up to the end of the stream.
bool MeasureReceive(Program& p, int peer, const Limits& l)
{
    std::size_t written = 0;
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
        std::vector<uint8_t> buf(kPeerChunk, 0xA5);
        while (written < l.bytes && Clock::now() - start < l.time) {
            ssize_t k = send(peer, buf.data(), std::min(buf.size(), l.bytes - written), MSG_NOSIGNAL);
            if (k <= 0)
                break;
            written += static_cast<std::size_t>(k);
        }
        shutdown(peer, SHUT_WR);
    });
    std::vector<uint8_t> in(kReceiveSize);
    std::size_t received = 0;
    uint32_t n;
    while ((n = p.Transfer(kelsk::API_RECV, in, kReceiveSize)) != 0 && static_cast<int32_t>(n) > 0)
        received += n;
    const Clock::time_point last = Clock::now();
    writer.join();
    if (n != 0 || received != written)
        return false;
    std::printf("receive: %zu bytes in %.3f s, %.1f MB/s\n", received,
                std::chrono::duration<double>(last - start).count(), MegabytesPerSecond(received, last - start));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const double megabytes = argc > 1 ? std::strtod(argv[1], nullptr) : 256;
    const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 5;
    const long send_size = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 4096;
    if (argc > 4 || !(megabytes > 0) || !(seconds > 0) || send_size <= 0 || send_size > (1 << 24)) {
        std::fprintf(stderr, "usage: %s [megabytes] [seconds] [bytes per send]\n", argv[0]);
        return 2;
    }
    const Limits limits{static_cast<std::size_t>(megabytes * 1e6),
                        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                        static_cast<uint32_t>(send_size)};
    vmm::LoopbackTransport transport;
    vmm::VtdiRegister("MSTCP", transport.Table());
    if (vmm::LoadDevice(&KELSK_DDB, true)) {
        std::fprintf(stderr, "KELSK did not load\n");
        return 1;
    }
    uint16_t port = 0;
    int listener = Listener(&port);
    int status = 1;
    {
        Program p;
        int peer = -1;
        if (listener < 0 || p.Api(kelsk::API_SOCKET, 6) != 0 || p.Api(kelsk::API_CONNECT, kLoopback, port) != 0 ||
            (peer = AcceptOne(listener)) < 0) {
            std::fprintf(stderr, "no connection over the loopback transport\n");
        } else if (!MeasureSend(p, peer, limits) || !MeasureReceive(p, peer, limits)) {
            std::fprintf(stderr, "a transfer failed\n");
        } else {
            status = 0;
        }
        p.Api(kelsk::API_CLOSE);
        if (peer >= 0)
            close(peer);
    }
    if (listener >= 0)
        close(listener);
    vmm::UnloadDevice(&KELSK_DDB);
    vmm::VtdiUnregister("MSTCP");
    return status;
}
