// How much memory an in-process kelsrv keeps per session: runs N sessions (hello, log-in,
// log-out, close) one after another on loopback and prints the growth of the heap in use
// and of the resident set, scaled to 100 000 sessions. Argument: N (default 100000).
#include "server/server.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/hello.h"
#include "wire/login.h"
#include "wire/scramble.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

bool SendFrame(int fd, Bytes frame)
{
    kel::WriteFrameLength(frame.data(), uint16_t(frame.size()), kel::LengthOrder::Wire);
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
}

bool ReadExact(int fd, uint8_t* to, size_t n)
{
    for (size_t got = 0; got < n;) {
        const ssize_t r = ::recv(fd, to + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

std::optional<Bytes> ReadFrame(int fd)
{
    Bytes f(2);
    if (!ReadExact(fd, f.data(), 2))
        return std::nullopt;
    f.resize(kel::ReadFrameLength(f.data(), kel::LengthOrder::Wire));
    if (f.size() < 2 || !ReadExact(fd, f.data() + 2, f.size() - 2))
        return std::nullopt;
    return f;
}

bool Session(uint16_t port, const std::string& user)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;

    kel::HelloRequest hello;
    hello.userName = user;
    hello.password = "password";
    Bytes f(kel::kHelloFrameSize);
    const size_t content = kel::BuildHelloFrame(hello, f);
    kel::ScrambleState rng;
    ok = ok && kel::ScrambleHello(rng, f.data(), content) && SendFrame(fd, f);
    auto answer = ok ? ReadFrame(fd) : std::nullopt;
    const kel::HelloAnswer a = answer ? kel::ParseHelloAnswer(*answer) : kel::HelloAnswer{};
    ok = answer && a.result == 0;

    kel::LoginRequest login{a.clientId, user, "password", "DS", a.passwordMask};
    f.assign(64, 0);
    f.resize(kel::BuildLoginFrame(login, f));
    ok = ok && SendFrame(fd, f) && ReadFrame(fd);

    Bytes logout(kel::kHeaderSize);
    kel::RequestHeader h;
    h.requestCode = kel::REQ_LOGOUT;
    kel::EncodeRequestHeader(h, logout.data());
    ok = ok && SendFrame(fd, logout) && ReadFrame(fd);
    ::close(fd);
    return ok;
}

// Bytes in use on the heap, the blocks the allocator maps on their own included.
double HeapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const long sessions = argc > 1 ? std::atol(argv[1]) : 100000;
    kelsrv::ServerConfig config;
    config.port = 0;
    kelsrv::Server server(config);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "session_memory: %s\n", error.c_str());
        return 1;
    }
    // A first few sessions set up what every later one reuses (thread stacks, allocator arenas).
    for (int i = 0; i < 100; ++i)
        Session(server.Port(), "WARMUP");
    const double heapBefore = HeapBytes();
    const long rssBefore = ResidentKb();
    long failed = 0;
    for (long i = 0; i < sessions; ++i)
        failed += Session(server.Port(), "USER" + std::to_string(i % 1000)) ? 0 : 1;
    Session(server.Port(), "LAST");  // reaps the thread of the session before
    const double heapKb = (HeapBytes() - heapBefore) / 1024;
    const long rssKb = ResidentKb() - rssBefore;
    const double scale = 100000.0 / double(sessions);
    std::printf("sessions: %ld (%ld failed), heap growth %.1f KB, resident growth %ld KB; "
                "per 100 000 sessions: heap %.1f KB, resident %.0f KB\n",
                sessions, failed, heapKb, rssKb, heapKb * scale, double(rssKb) * scale);
    server.Stop();
    return failed == 0 ? 0 : 1;
}
