/*
 * A blocking TCP test client on the loopback address. The constructor connects with a five-second
 * receive time-out, so a silent server ends a read instead of hanging the test. SendFrame stamps
 * the frame length, optionally scrambles, then hands the bytes to SendBytes, which loops over
 * partial sends. ReadFrame reads the two length bytes, then the rest through ReadExactly, which
 * repeats ReadOnce until it has n bytes or a read comes back empty.
 */
#include "loopback_client.h"

#include "wire/frame.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kelsrv::test {

LoopbackClient::LoopbackClient(uint16_t port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval watchdog{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &watchdog, sizeof watchdog);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        // A failed connect leaves fd_ at -1, so connected() reports false and the destructor skips
        // the close.
        fd_ = -1;
    }
}

LoopbackClient::~LoopbackClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool LoopbackClient::SendBytes(const Bytes& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        ssize_t r = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        sent += size_t(r);
    }
    return true;
}

bool LoopbackClient::SendFrame(Bytes frame, const kel::ScrambleState* scramble)
{
    kel::WriteFrameLength(frame.data(), uint16_t(frame.size()), kel::LengthOrder::Wire);
    if (scramble && !kel::ApplySessionScramble(*scramble, frame.data(), frame.size()))
        return false;
    return SendBytes(frame);
}

Bytes LoopbackClient::ReadOnce(size_t n)
{
    Bytes buf(n);
    ssize_t r = ::recv(fd_, buf.data(), n, 0);
    if (r < 0)
        lastError_ = errno;
    // End of stream (0), error and time-out (negative) all give an empty buffer, which ReadExactly
    // takes as the end.
    buf.resize(r > 0 ? size_t(r) : 0);
    return buf;
}

Bytes LoopbackClient::ReadExactly(size_t n)
{
    Bytes out;
    while (out.size() < n) {
        Bytes part = ReadOnce(n - out.size());
        if (part.empty())
            break;
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::optional<Bytes> LoopbackClient::ReadFrame(const kel::ScrambleState* scramble)
{
    Bytes frame = ReadExactly(2);
    if (frame.size() < 2)
        return std::nullopt;
    const size_t length = kel::ReadFrameLength(frame.data(), kel::LengthOrder::Wire);
    // The length counts its own two bytes: a 20-byte frame announces 20, and 18 more are read.
    // Below 2, length - 2 would wrap around.
    if (length < 2)
        return std::nullopt;
    Bytes rest = ReadExactly(length - 2);
    if (rest.size() != length - 2)
        return std::nullopt;
    frame.insert(frame.end(), rest.begin(), rest.end());
    if (scramble && !kel::ApplySessionScramble(*scramble, frame.data(), frame.size()))
        return std::nullopt;
    return frame;
}

bool LoopbackClient::DataWithin(int ms)
{
    pollfd p{fd_, POLLIN, 0};
    // A time-out returns 0 and a failure returns -1, so only a positive count means something is
    // readable.
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace kelsrv::test
