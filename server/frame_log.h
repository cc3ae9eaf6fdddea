// Log of the frames the server receives: one line per frame, UTC timestamp, connection
// number, length and the bytes in hex; secret bytes are printed as "**".
#pragma once
#include "server/config.h"
#include "wire/login.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kelsrv {

using ByteRange = kel::ByteRange;

// One log line (without its timestamp): "#<conn> <length> <hex bytes>".
std::string FormatFrame(uint32_t connection, const Bytes& frame, const std::vector<ByteRange>& hidden);

class FrameLog {
public:
    FrameLog() = default;
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    bool Open(const std::string& path);
    void Write(uint32_t connection, const Bytes& frame, const std::vector<ByteRange>& hidden);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace kelsrv
