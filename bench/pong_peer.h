// POSIX side of the exchange benchmark: a peer on 127.0.0.1 that answers every request
// frame of its one connection with the same answer bytes, and skips acknowledgements.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

class PongPeer {
public:
    explicit PongPeer(std::vector<uint8_t> answer);
    ~PongPeer();  // waits for the client to close its connection
    uint16_t port() const { return port_; }

private:
    void Serve();
    std::vector<uint8_t> answer_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace bench
