// Fuzz target: the real log-in (ConnectAndLogin) against a server that answers from a script,
// then, when logged in, one request and the log-out. Each answer of the script arrives in the
// pieces that the script gives, every piece read by the client on its own; answers after the
// hello are scrambled with the seed that the scripted hello answer carries. No input may crash,
// hang or trip a sanitizer, and every answer the client refuses must raise exactly one error.
//
// Input: byte 0: bit 0 sends one request after a successful log-in. Then answers, each:
//   plan (1 byte): bits 0-1 the pieces: 0 whole, 1 the first byte alone, 2 split at the
//                  position that follows, 3 every 8192 bytes; bit 2 sets the answer's length
//                  word to its size
//   size (u16, big-endian), then for plan 2 the split position (u16, big-endian)
//   size bytes: the answer frame in clear, its length word included
// When the script ends the server closes its side. seeds/kelclient_login_fuzz/ holds well-formed scripts.
#include "client/exchange/exec_cmd.h"
#include "client/login/connect_and_login.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/error.h"
#include "tests/support/peer.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/scramble.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t kPiece = 8192;

int raised = 0;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "login fuzz: %s\n", what);
        std::abort();
    }
}

peer::Listener& Listener()
{
    static peer::Listener* listener = [] {
        kel::ClientLockInit();
        rt::setErrorHandler([](rt::ErrorObject&) {
            ++raised;
            return rt::kAnswerBreak;
        });
        return new peer::Listener();
    }();
    return *listener;
}

struct Answer {
    uint8_t plan = 0;
    size_t split = 0;
    peer::Bytes frame;
};

std::vector<Answer> ReadScript(std::span<const uint8_t> in)
{
    std::vector<Answer> script;
    size_t at = 0;
    while (at + 3 <= in.size()) {
        Answer a;
        a.plan = in[at];
        size_t size = kel::GetBE16(in.data() + at + 1);
        at += 3;
        if ((a.plan & 3) == 2) {
            if (at + 2 > in.size())
                break;
            a.split = kel::GetBE16(in.data() + at);
            at += 2;
        }
        size = std::min(size, in.size() - at);
        a.frame.assign(in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + size));
        at += size;
        if ((a.plan & 4) && size >= 2)
            kel::PutBE16(a.frame.data(), uint16_t(size));
        script.push_back(std::move(a));
    }
    return script;
}

// The pieces of an answer as its plan gives them.
std::vector<std::span<const uint8_t>> Pieces(const Answer& a)
{
    std::span<const uint8_t> f(a.frame);
    std::vector<size_t> cuts;
    switch (a.plan & 3) {
    case 1: cuts = {1}; break;
    case 2: cuts = {a.split}; break;
    case 3:
        for (size_t at = kPiece; at < f.size(); at += kPiece)
            cuts.push_back(at);
        break;
    default: break;
    }
    std::vector<std::span<const uint8_t>> pieces;
    size_t from = 0;
    for (size_t cut : cuts) {
        if (cut > from && cut < f.size()) {
            pieces.push_back(f.subspan(from, cut - from));
            from = cut;
        }
    }
    pieces.push_back(f.subspan(from));
    return pieces;
}

// True while the thread is blocked in a call (state S): the client has read all it was sent.
bool Blocked(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

// The server side of one input, on its own thread.
class ScriptPeer {
public:
    ScriptPeer(std::vector<Answer> script, pid_t client) : script_(std::move(script)), client_(client)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptPeer()
    {
        done_ = true;
        thread_.join();
    }

private:
    // Waits until the client has taken everything sent and blocks again (or has finished),
    // dropping what it sent meanwhile (its requests and acknowledgements). False once it finished.
    bool Settle(int fd)
    {
        uint8_t sink[512];
        for (;;) {
            while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            if (done_)
                return false;
            if (Blocked(client_) && !peer::Readable(fd, 0))
                return true;
            std::this_thread::yield();
        }
    }

    void Run()
    {
        const int fd = Listener().Accept();
        if (fd < 0)
            return;
        kel::ScrambleState scramble;
        for (size_t i = 0; i < script_.size(); ++i) {
            Answer& a = script_[i];
            if (i > 0)
                kel::ApplySessionScramble(scramble, a.frame.data(), a.frame.size());
            bool going = true;
            for (auto piece : Pieces(a))
                going = going && Settle(fd) && peer::Write(fd, peer::Bytes(piece.begin(), piece.end()));
            if (!going)
                break;
            if (i == 0 && a.frame.size() >= 36) {
                scramble.sessionSeed = kel::GetU32(a.frame.data() + 32);
                kel::InitSessionScramble(scramble);
            }
        }
        peer::ShutdownWrite(fd);
        while (!done_)
            std::this_thread::yield();
        kel::FreeScramble(scramble);
        peer::Close(fd);
    }

    std::vector<Answer> script_;
    pid_t client_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The log-in's results; 8 for an accepting answer too short for its fields.
bool KnownResult(int r)
{
    for (int known : {0, 1, 5, 6, 8, 17, 18, 19, 20, 21, 22})
        if (r == known)
            return true;
    return false;
}

void CheckRequest()
{
    auto& st = kel::Session();
    raised = 0;
    kel::PutRequestArgs(0, 0, 0, 0);
    const uint16_t r = kel::ExecCmd(kel::REQ_REC_COUNT, -1, 16);
    if (r != 0) {
        Check(raised == 1, "a refused answer without exactly one error");
        return;
    }
    Check(raised == 0, "success with an error raised");
    auto frame = kel::FrameView({st.comm.recvBuf.get(), st.comm.commCapacity}, kel::LengthOrder::Host);
    Check(frame.size() >= kel::kHeaderSize, "success on a frame shorter than a header");
    Check(kel::GetU16(frame.data() + 8) & kel::ResponseFlags::Done, "success without the done flag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    auto& listener = Listener();
    const bool request = data[0] & 1;
    const std::string port = [&] {
        char text[8];
        std::snprintf(text, sizeof text, "%X", listener.port());
        return std::string(text);
    }();

    auto& st = kel::Session();
    {
        ScriptPeer server(ReadScript({data + 1, size - 1}), ::gettid());
        raised = 0;
        const int r = kel::ConnectAndLogin(nullptr, "127.0.0.1", port.c_str(), "FUZZ", "pw[app]", "DS", 1);
        Check(KnownResult(r), "a log-in result that is not in the table");
        Check(r != 0 || raised == 0, "logged in with an error raised");
        Check(r != 19 || raised == 1, "a failed hello exchange without exactly one error");
        Check(raised <= 1, "more than one error for one log-in");
        Check((r == 0) == (st.connected == 1), "connected does not match the log-in result");
        if (r == 0 && request)
            CheckRequest();
        raised = 0;
        kel::Disconnect(false);
        Check(raised <= 1, "more than one error for one log-out");
    }
    Check(st.transport.serverSocket == w32::INVALID_SOCKET, "a socket left open");
    return 0;
}
