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

// What a log-in frame's log line hides: the whole masked password, from the end of the user
// name through the byte that unmasks to its NUL (or the frame's end), and at least as much as
// the frame's password length word claims. A frame without a whole user name hides all after
// its header.
std::vector<ByteRange> LoginSecrets(const Bytes& frame, const kel::PasswordMask& mask);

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
