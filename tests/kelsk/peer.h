// The far end of a loopback connection: a plain TCP listener on 127.0.0.1 whose calls all
// give up after a few seconds.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/vmm/loopback_transport.h"
#include "tests/kelsk/harness.h"

namespace kelsk_test {

class Peer {
public:
    Peer()
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_fd_, 4);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = a.sin_port;
    }
    ~Peer()
    {
        if (fd_ >= 0)
            close(fd_);
        close(listen_fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The listener's port as it stands in a transport address (network order).
    uint16_t port() const { return port_; }
    static constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 as stored

    // Accepts the one connection; false on time-out.
    bool Accept()
    {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return false;
        fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return fd_ >= 0;
    }
    int fd() const { return fd_; }
    // The port of the driver's end, as a transport address stores it.
    uint16_t RemotePort() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return a.sin_port;
    }
    bool WriteAll(const uint8_t* p, std::size_t n)
    {
        while (n > 0) {
            ssize_t k = send(fd_, p, n, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            p += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }
    // Reads exactly n bytes; fewer on end of data or time-out.
    std::vector<uint8_t> Read(std::size_t n)
    {
        std::vector<uint8_t> out(n);
        std::size_t got = 0;
        while (got < n) {
            ssize_t k = recv(fd_, out.data() + got, n - got, 0);
            if (k <= 0)
                break;
            got += static_cast<std::size_t>(k);
        }
        out.resize(got);
        return out;
    }
    // True when the connection ended (end of data) within the time-out.
    bool SeesEnd()
    {
        uint8_t b;
        return recv(fd_, &b, 1, 0) == 0;
    }
    void Close(bool abortive)
    {
        if (abortive) {
            linger l{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(fd_);
        fd_ = -1;
    }

private:
    int listen_fd_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
};

template <class Transport>
class LoopbackDriverTestOf : public DriverTest<Transport> {
protected:
    void Settle() override
    {
        EXPECT_TRUE(WaitUntil([&] { return this->transport.Idle(); }));
    }

    // A connected stream socket in slot, the peer's end accepted.
    void Connect(uint32_t slot)
    {
        ASSERT_EQ(this->machine->Api(kelsk::API_SOCKET, slot, 6).eax, 0u);
        Answer a = this->machine->Api(kelsk::API_CONNECT, slot, Peer::kLoopback, 0, peer.port());
        ASSERT_EQ(a.eax, 0u);
        ASSERT_FALSE(a.carry);
        ASSERT_TRUE(peer.Accept());
    }

    Peer peer;
};

using LoopbackDriverTest = LoopbackDriverTestOf<vmm::LoopbackTransport>;

}  // namespace kelsk_test
