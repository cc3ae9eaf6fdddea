// Reading fields and NUL-terminated texts of a received frame without passing its end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kel {

// Little-endian fields of a received frame; anything past its end reads as 0.
struct BoundedReader {
    std::span<const uint8_t> f;
    uint8_t U8(size_t off) const { return off < f.size() ? f[off] : 0; }
    uint16_t U16(size_t off) const { return uint16_t(U8(off) | (U8(off + 1) << 8)); }
    uint32_t U32(size_t off) const { return U16(off) | (uint32_t(U16(off + 2)) << 16); }
};

// A text that fits a frame field of `limit` characters and holds no NUL.
inline bool PlainText(std::string_view s, size_t limit)
{
    return s.size() <= limit && s.find('\0') == std::string_view::npos;
}

struct WireText {
    std::string text;  // the text, cut to the caller's limit
    size_t next;       // offset after its NUL (the frame's end when it has none)
};

// The text at `offset` up to its NUL or the end of the frame, cut to `limit` characters.
WireText TakeText(std::span<const uint8_t> frame, size_t offset, size_t limit);

// A C text as a view; an absent one is empty.
inline std::string_view TextOf(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// Copies at most capacity - 1 characters of `text` into `dest` and ends it with a NUL.
void CopyText(char* dest, size_t capacity, std::string_view text);

}  // namespace kel
