// A minimal blocking test client for kelsrv on 127.0.0.1, with a receive time-out as watchdog.
#pragma once
#include "wire/scramble.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kelsrv::test {

using Bytes = std::vector<uint8_t>;

class LoopbackClient {
public:
    explicit LoopbackClient(uint16_t port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends bytes as they stand.
    bool SendBytes(const Bytes& bytes);
    // Sends a frame: writes its length big-endian, scrambles it with `scramble` when given.
    bool SendFrame(Bytes frame, const kel::ScrambleState* scramble = nullptr);
    // Reads one whole frame (unscrambled with `scramble` when given); empty on end or error.
    std::optional<Bytes> ReadFrame(const kel::ScrambleState* scramble = nullptr);
    // One recv of at most n bytes; empty on end, error or time-out.
    Bytes ReadOnce(size_t n);
    // Exactly n bytes, or fewer when the stream ends.
    Bytes ReadExactly(size_t n);
    // True when bytes arrive within `ms` milliseconds.
    bool DataWithin(int ms);
    // errno of the last failed read.
    int lastError() const { return lastError_; }

private:
    int fd_ = -1;
    int lastError_ = 0;
};

}  // namespace kelsrv::test
