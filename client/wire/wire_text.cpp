/*
 * Reads a NUL-terminated text at offset, cut to limit bytes, and returns it with the offset just
 * past the NUL; unterminated text or a bad offset ends at the frame's end.
 */
#include "client/wire/wire_text.h"

#include <algorithm>

namespace kel {

WireText TakeText(std::span<const uint8_t> frame, size_t offset, size_t limit)
{
    if (offset >= frame.size())
        return {{}, frame.size()};
    auto begin = frame.begin() + std::ptrdiff_t(offset);
    auto nul = std::find(begin, frame.end(), uint8_t(0));
    size_t len = std::min(size_t(nul - begin), limit);
    size_t next = nul == frame.end() ? frame.size() : size_t(nul - frame.begin()) + 1;
    return {std::string(begin, begin + std::ptrdiff_t(len)), next};
}

}  // namespace kel
