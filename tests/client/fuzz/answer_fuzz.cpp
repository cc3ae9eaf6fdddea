// Fuzz target: any bytes as the server's answer to a request. The receive and the
// judging of the answer must not crash or read out of bounds (the bytes past the frame are
// poisoned for the hello and log-in readers), and every answer that is not a well-formed
// success must reach the application as an error.
#include "client/exchange/exec_cmd.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/error.h"
#include "tests/support/peer.h"
#include "tests/support/poison.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/hello.h"
#include "wire/login.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t kSeed = 0x9E3779B9;
constexpr size_t kMaxAnswer = 32768;  // fits the loopback buffers before the client reads

int raised = 0;

peer::Listener& Listener()
{
    static peer::Listener* listener = [] {
        kel::ClientLockInit();
        kel::NetInit();
        if (kel::AllocCommBuffers() != 0)
            std::abort();
        rt::setErrorHandler([](rt::ErrorObject&) {
            ++raised;
            return rt::kAnswerBreak;
        });
        return new peer::Listener();
    }();
    return *listener;
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "answer fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    auto& listener = Listener();
    auto& st = kel::Session();
    const bool hello = data[0] & 1, scrambled = data[0] & 2;
    ++data;
    --size;
    size = std::min(size, kMaxAnswer);

    kel::NetClose();
    Check(kel::NetConnect(1, "127.0.0.1", listener.port()) == 0, "connect");
    const int fd = listener.Accept();
    Check(fd >= 0, "accept");
    peer::Write(fd, peer::Bytes(data, data + size));
    peer::ShutdownWrite(fd);

    st.connected = 1;
    st.clientId = 1;
    st.scramble.sessionSeed = scrambled ? kSeed : 0;
    Check(kel::InitSessionScramble(st.scramble) == 0, "scramble table");
    kel::PutRequestArgs(0, 0, 0, 0);
    raised = 0;
    const uint16_t r = kel::ExecCmd(hello ? kel::REQ_HELLO : kel::REQ_REC_COUNT, -1, 16);
    peer::Close(fd);

    auto frame = kel::FrameView({st.comm.recvBuf.get(), st.comm.commCapacity}, kel::LengthOrder::Host);
    const kel::test::PoisonedTail pastFrame(st.comm.recvBuf.get(), std::max(frame.size(), kel::kHeaderSize),
                                            st.comm.commCapacity);
    if (r == 0) {
        Check(raised == 0, "success with an error raised");
        Check(size >= 16 && frame.size() == size, "success on a frame that is not the answer");
        Check(kel::GetU16(frame.data() + 8) & kel::ResponseFlags::Done, "success without the done flag");
        kel::ParseHelloAnswer(frame);
        kel::ParseLoginAnswer(frame);
    } else {
        Check(raised == 1, "failure without exactly one error");
    }
    kel::FreeScramble(st.scramble);
    return 0;
}
