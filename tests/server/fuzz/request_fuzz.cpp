// Fuzz target: any sequence of request frames on two sessions of kelsrv over the sample data,
// each session served as the server serves an accepted connection. Both sessions have said
// hello and logged in. The server and its tables live on from input to input (renewed with
// the sample data every kRenewal inputs), so that an input costs little more than its
// requests; each input has sessions of its own, which close their tables as they end. The
// input is frames, each a selector byte (bit 0: the session), a
// big-endian u16 size and that many bytes (cut at the input's end); a frame of two bytes or
// more carries its own length as its first word. A frame of a header or more must be
// answered or end its session; nothing may crash, read outside a frame or hang. The server
// reads each frame into an allocation of the frame's own size, so a read past it is caught.
#include "server/context.h"
#include "server/socket_io.h"
#include "server/store/seed.h"
#include "wire/byte_order.h"
#include "wire/frame.h"
#include "wire/hello.h"
#include "wire/login.h"
#include "wire/scramble.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using kelsrv::Bytes;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "request fuzz: %s\n", what);
        std::abort();
    }
}

const kelsrv::ServerConfig& Config()
{
    static const kelsrv::ServerConfig config = [] {
        std::signal(SIGPIPE, SIG_IGN);
        kelsrv::ServerConfig c;
        std::string error;
        Check(kelsrv::LoadSeedFile(KEL_SAMPLE_DATA, c.tables, error), "sample data");
        c.waitForAcks = false;  // long answers in one piece: the sessions here send no acknowledgements
        return c;
    }();
    return config;
}

// A thread that serves one connection after another, so that a session starts no thread.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Serves the connection at `fd` until it ends, then closes it.
    void Serve(kelsrv::ServerContext& ctx, int fd, uint32_t id)
    {
        std::lock_guard lock(mutex_);
        job_ = Job{&ctx, fd, id};
        changed_.notify_all();
    }

    // Waits until the connection served has ended.
    void Wait()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !job_; });
    }

private:
    struct Job {
        kelsrv::ServerContext* ctx;
        int fd;
        uint32_t id;
    };

    void Loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || job_; });
            if (!job_)
                return;
            const Job job = *job_;
            lock.unlock();
            kelsrv::ServeConnection(job.fd, job.id, *job.ctx);
            ::close(job.fd);
            lock.lock();
            job_.reset();
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> job_;
    bool stopping_ = false;
    std::thread thread_;
};

// One session: the server's end served by a worker, this end written and read here.
class Session {
public:
    Session(kelsrv::ServerContext& ctx, uint32_t id, Worker& worker) : worker_(worker)
    {
        int fds[2];
        Check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socket pair");
        fd_ = fds[0];
        worker_.Serve(ctx, fds[1], id);
    }
    ~Session()
    {
        ::shutdown(fd_, SHUT_RDWR);
        worker_.Wait();
        ::close(fd_);
    }

    bool open() const { return open_; }

    void Send(const Bytes& frame)
    {
        Drain();
        if (open_ && !kelsrv::WriteAll(fd_, frame.data(), frame.size()))
            open_ = false;
    }

    // The answer the server owes, or the end of the session. An answer that never comes is
    // left to the fuzzer's time-out per input (and the test's time-out), which report it.
    std::optional<Bytes> Answer()
    {
        if (!open_)
            return std::nullopt;
        Bytes frame;
        if (!kelsrv::ReadFrame(fd_, frame)) {
            open_ = false;
            return std::nullopt;
        }
        return frame;
    }

private:
    // Reads the answers already sent (to frames that owe none or to memo pieces).
    void Drain()
    {
        pollfd p{fd_, POLLIN, 0};
        Bytes frame;
        while (open_ && ::poll(&p, 1, 0) == 1)
            open_ = kelsrv::ReadFrame(fd_, frame);
    }

    Worker& worker_;
    int fd_ = -1;
    bool open_ = true;
};

void LogIn(Session& s)
{
    kel::HelloRequest hello;
    hello.userName = "FUZZ";
    hello.password = "secret";
    Bytes f(kel::kHelloFrameSize);
    const size_t content = kel::BuildHelloFrame(hello, f);
    kel::ScrambleState rng;
    kel::ScrambleHello(rng, f.data(), content);
    kel::WriteFrameLength(f.data(), uint16_t(f.size()), kel::LengthOrder::Wire);
    s.Send(f);
    const auto helloAnswer = s.Answer();
    Check(helloAnswer.has_value(), "hello");
    const kel::HelloAnswer h = kel::ParseHelloAnswer(*helloAnswer);
    Check(h.result == 0 && h.sessionSeed == 0, "hello accepted, frames plain");

    kel::LoginRequest login;
    login.clientId = h.clientId;
    login.userName = "FUZZ";
    login.password = "secret";
    login.dataSource = "DATA";
    login.mask = h.passwordMask;
    f.assign(256, 0);
    f.resize(kel::BuildLoginFrame(login, f));
    kel::WriteFrameLength(f.data(), uint16_t(f.size()), kel::LengthOrder::Wire);
    s.Send(f);
    const auto loginAnswer = s.Answer();
    Check(loginAnswer && kel::ParseLoginAnswer(*loginAnswer).result == 0, "log-in accepted");
}

// The server, kept across inputs.
kelsrv::ServerContext& ServerForInput()
{
    constexpr unsigned kRenewal = 500;
    static std::optional<kelsrv::ServerContext> ctx;
    static unsigned inputs = 0;
    if (!ctx || ++inputs % kRenewal == 0)
        ctx.emplace(Config());
    return *ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Worker workers[2];
    kelsrv::ServerContext& ctx = ServerForInput();
    Session sessions[2] = {{ctx, 1, workers[0]}, {ctx, 2, workers[1]}};
    for (Session& s : sessions)
        LogIn(s);
    size_t at = 0;
    while (at + 3 <= size) {
        Session& s = sessions[data[at] & 1];
        const size_t n = std::min<size_t>(kel::GetBE16(data + at + 1), size - at - 3);
        at += 3;
        Bytes frame(data + at, data + at + n);
        at += n;
        if (frame.size() < 2)
            continue;
        kel::PutBE16(frame.data(), uint16_t(frame.size()));
        s.Send(frame);
        if (frame.size() >= kel::kHeaderSize)
            s.Answer();
    }
    return 0;
}
