// What the benchmarks on the table code share: the table code's live answer, one accepted
// connection served in a thread of its own, and a client connected to it without a log-in.
#pragma once

#include "server/tables/table_answers.h"
#include "tests/support/peer.h"

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// The table code's answer to a table request, a bare done answer to any other; its length
// written.
Bytes LiveAnswer(kelsrv::TableSession& session, const kelsrv::Request& rq);

// One connection on 127.0.0.1, served by `serve` on a thread of its own until it returns.
// Declare it last in its owner: it joins the thread before the owner's other members go.
class PeerConnection {
public:
    PeerConnection() = default;
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;
    ~PeerConnection();
    uint16_t port() const { return listener_.port(); }
    bool Accept(std::function<void(int fd)> serve);

private:
    peer::Listener listener_;
    int fd_ = -1;
    std::thread thread_;
};

// Registers KELNTX and connects the client library to `connection` as client 1, logged in
// as far as the library knows; errors are printed and break.
bool ConnectClient(PeerConnection& connection);

}  // namespace bench
