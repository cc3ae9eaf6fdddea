/*
 * Builds and writes the frame log. LoginSecrets finds the byte ranges of a log-in frame that hold
 * the masked password. FormatFrame turns a frame into a hex line that prints those ranges as "**".
 * FrameLog::Write prefixes a UTC timestamp and appends the line to the file that Open opened. The
 * mutex serialises Open and Write, and Write does nothing until Open has succeeded.
 */
#include "server/frame_log.h"

#include "wire/byte_order.h"
#include "wire/frame.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace kelsrv {

namespace {

// True when index i falls inside any range; comparing i - r.offset with r.length avoids adding
// offset and length, so that sum can never wrap.
bool Hidden(size_t i, const std::vector<ByteRange>& hidden)
{
    for (const auto& r : hidden)
        if (i >= r.offset && i - r.offset < r.length)
            return true;
    return false;
}

std::string Timestamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    // time_t keeps only whole seconds, so the milliseconds within the second are taken separately
    // from the same clock reading.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms));
    return buf;
}

}  // namespace

std::vector<ByteRange> LoginSecrets(const Bytes& frame, const kel::PasswordMask& mask)
{
    if (frame.size() <= kel::kHeaderSize)
        return {};
    const auto userEnd = std::find(frame.begin() + kel::kHeaderSize, frame.end(), 0);
    // With no NUL after the header there is no whole user name, so every byte after the header is
    // hidden.
    if (userEnd == frame.end())
        return {{kel::kHeaderSize, frame.size() - kel::kHeaderSize}};
    const size_t start = size_t(userEnd - frame.begin()) + 1;
    size_t length = 0;
    // Counts bytes until one unmasks to NUL, meaning byte b is the terminator when b ^ mask[length
    // % mask.size()] is 0.
    while (start + length < frame.size() && (frame[start + length] ^ mask[length % mask.size()]) != 0)
        ++length;
    // Takes in the terminator byte too, but never goes past the frame's end: 6 bytes before the
    // terminator with 10 bytes left gives 7.
    length = std::min(length + 1, frame.size() - start);
    const size_t claimed = kel::GetU16(frame.data() + 12);
    // The larger of the scan and the claim is hidden, and the claim is clamped to the frame: with
    // scan 7, claim 20 and 10 bytes left, 10 bytes are hidden.
    return {{start, std::max(length, std::min(claimed, frame.size() - start))}};
}

std::string FormatFrame(uint32_t connection, const Bytes& frame, const std::vector<ByteRange>& hidden)
{
    static const char digits[] = "0123456789abcdef";
    std::string line = "#" + std::to_string(connection) + " " + std::to_string(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) {
        line += ' ';
        if (Hidden(i, hidden)) {
            line += "**";
        } else {
            // High nibble first, then low nibble.
            line += digits[frame[i] >> 4];
            line += digits[frame[i] & 15];
        }
    }
    return line;
}

FrameLog::~FrameLog()
{
    if (file_)
        std::fclose(file_);
}

bool FrameLog::Open(const std::string& path)
{
    std::lock_guard lock(mutex_);
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
}

void FrameLog::Write(uint32_t connection, const Bytes& frame, const std::vector<ByteRange>& hidden)
{
    std::lock_guard lock(mutex_);
    if (!file_)
        return;
    std::fprintf(file_, "%s %s\n", Timestamp().c_str(), FormatFrame(connection, frame, hidden).c_str());
    // Flushed after every line so each frame reaches the file at once, not when the buffer fills.
    std::fflush(file_);
}

}  // namespace kelsrv
