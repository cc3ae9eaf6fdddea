// AddressSanitizer's manual poisoning for the fuzz targets: the bytes past a frame are marked
// unreadable, so that a decoder reading past its frame is reported even inside a larger
// buffer. Without AddressSanitizer nothing is marked.
#pragma once

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel::test {

// Poisons buffer[end, capacity) while it lives. End it before anything writes or frees the
// buffer.
class PoisonedTail {
public:
    PoisonedTail(uint8_t* buffer, size_t end, size_t capacity)
        : at_(buffer + std::min(end, capacity)), n_(capacity - std::min(end, capacity))
    {
        ASAN_POISON_MEMORY_REGION(at_, n_);
    }
    ~PoisonedTail() { ASAN_UNPOISON_MEMORY_REGION(at_, n_); }
    PoisonedTail(const PoisonedTail&) = delete;
    PoisonedTail& operator=(const PoisonedTail&) = delete;

private:
    uint8_t* at_;
    size_t n_;
};

// A copy of some bytes with poisoned room after them.
class PoisonedCopy {
public:
    explicit PoisonedCopy(std::span<const uint8_t> bytes)
        : buffer_(bytes.size() + kRoom), size_(bytes.size()), tail_(Fill(buffer_, bytes), size_, buffer_.size())
    {}

    std::span<const uint8_t> bytes() const { return {buffer_.data(), size_}; }

private:
    static constexpr size_t kRoom = 64;

    static uint8_t* Fill(std::vector<uint8_t>& buffer, std::span<const uint8_t> bytes)
    {
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        return buffer.data();
    }

    std::vector<uint8_t> buffer_;
    size_t size_;
    PoisonedTail tail_;
};

}  // namespace kel::test
