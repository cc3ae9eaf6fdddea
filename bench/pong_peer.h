// POSIX side of the exchange benchmark: a peer on 127.0.0.1 that answers every request
// frame of its one connection with the selected one of its answers, and skips
// acknowledgements.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

class PongPeer {
public:
    explicit PongPeer(std::vector<std::vector<uint8_t>> answers);
    ~PongPeer();  // waits for the client to close its connection
    uint16_t port() const { return port_; }
    // Picks the answer to every later request; call it only while no request is outstanding.
    void Select(size_t answer) { selected_.store(answer, std::memory_order_release); }

private:
    void Serve();
    const std::vector<std::vector<uint8_t>> answers_;
    std::atomic<size_t> selected_{0};
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace bench
