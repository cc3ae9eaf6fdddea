// Writing a frame into a caller's buffer: the room is checked once, the frame zeroed and its
// 16-byte header written; the body's fields then go at offsets inside the frame, and a field
// that would pass the frame's end is not written.
#pragma once
#include "wire/frame.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kel {

class FrameWriter {
public:
    // The frame of header.frameLength bytes at the start of `out`, header written in wire
    // order; empty (false) when `out` cannot hold it or it is shorter than a header.
    FrameWriter(std::span<uint8_t> out, const RequestHeader& header);
    FrameWriter(std::span<uint8_t> out, const ResponseHeader& header);

    explicit operator bool() const { return !frame_.empty(); }
    size_t Length() const { return frame_.size(); }

    // Bytes [offset, offset + length) of the frame; empty when they pass its end.
    std::span<uint8_t> Field(size_t offset, size_t length);
    void U8(size_t offset, uint8_t value);
    void U16(size_t offset, uint16_t value);
    void U32(size_t offset, uint32_t value);
    void Bytes(size_t offset, std::span<const uint8_t> bytes);
    void Text(size_t offset, std::string_view text);  // the text and its NUL

private:
    std::span<uint8_t> frame_;
};

}  // namespace kel
