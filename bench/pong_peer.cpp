/*
 * Answers each request frame on one loopback connection with the currently selected answer, from a
 * thread the constructor starts. The constructor binds a kernel-chosen loopback port before
 * starting that thread. The destructor shuts the listener so that a pending accept returns, then
 * joins. Frames carry a two-byte big-endian length that counts itself.
 */
#include "bench/pong_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

// A frame of exactly this total length is read and dropped without an answer.
constexpr size_t kAckLength = 4;

bool ReadAll(int fd, uint8_t* into, size_t n)
{
    for (size_t got = 0; got < n;) {
        ssize_t r = ::recv(fd, into + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

}  // namespace

PongPeer::PongPeer(std::vector<std::vector<uint8_t>> answers) : answers_(std::move(answers))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    // The bound port was zero, so the kernel chose one; getsockname reports it in network order.
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

PongPeer::~PongPeer()
{
    ::shutdown(listener_, SHUT_RDWR);  // wakes an accept that no client came to
    thread_.join();
    ::close(listener_);
}

void PongPeer::Serve()
{
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> frame(65536);
    while (ReadAll(fd, frame.data(), 2)) {
        // The length is at most 65535, which the 65536-byte buffer always holds; bytes 00 10 give
        // 16, leaving 14 to read.
        const size_t length = size_t(frame[0] << 8 | frame[1]);
        if (length < 2 || !ReadAll(fd, frame.data() + 2, length - 2))
            break;
        if (length == kAckLength)
            continue;
        const std::vector<uint8_t>& answer = answers_[selected_.load(std::memory_order_acquire)];
        if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size()))
            break;
    }
    ::close(fd);
}

}  // namespace bench
