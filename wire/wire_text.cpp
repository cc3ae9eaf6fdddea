/*
 * Pulls NUL-terminated texts out of received frames without reading past their end, and copies
 * texts into fixed C buffers, cutting and terminating them.
 */
#include "wire/wire_text.h"

#include <algorithm>
#include <cstring>

#include <algorithm>

namespace kel {

WireText TakeText(std::span<const uint8_t> frame, size_t offset, size_t limit)
{
    if (offset >= frame.size())
        return {{}, frame.size()};
    auto begin = frame.begin() + std::ptrdiff_t(offset);
    auto nul = std::find(begin, frame.end(), uint8_t(0));
    // The text is cut to limit, but next still skips past its NUL. For "abcdef\0" at offset 0 with
    // limit 3, the text is "abc" and next is 7.
    size_t len = std::min(size_t(nul - begin), limit);
    size_t next = nul == frame.end() ? frame.size() : size_t(nul - frame.begin()) + 1;
    return {std::string(begin, begin + std::ptrdiff_t(len)), next};
}

void CopyText(char* dest, size_t capacity, std::string_view text)
{
    // With capacity 0, dest is left untouched, not even a NUL is written.
    if (capacity == 0)
        return;
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = 0;
}

}  // namespace kel
