/*
 * Backs FrameWriter: the constructor reserves and zeroes the frame through Room and writes the
 * header, and every field writer goes through Field, so a writer whose frame is empty, or a field
 * past the frame's end, leaves the buffer untouched.
 */
#include "wire/frame_writer.h"

#include "wire/byte_order.h"

#include <algorithm>

namespace kel {

namespace {

std::span<uint8_t> Room(std::span<uint8_t> out, uint16_t length)
{
    // A length below 16 or a buffer shorter than the length yields an empty frame, turning every
    // later write into a no-op.
    if (length < kHeaderSize || out.size() < length)
        return {};
    std::fill_n(out.begin(), length, uint8_t(0));
    return out.first(length);
}

}  // namespace

FrameWriter::FrameWriter(std::span<uint8_t> out, const RequestHeader& header) : frame_(Room(out, header.frameLength))
{
    if (!frame_.empty())
        EncodeRequestHeader(header, frame_.data());
}

FrameWriter::FrameWriter(std::span<uint8_t> out, const ResponseHeader& header) : frame_(Room(out, header.frameLength))
{
    if (!frame_.empty())
        EncodeResponseHeader(header, frame_.data());
}

std::span<uint8_t> FrameWriter::Field(size_t offset, size_t length)
{
    // Checked by subtraction so that offset + length cannot wrap around for huge values.
    if (offset > frame_.size() || length > frame_.size() - offset)
        return {};
    return frame_.subspan(offset, length);
}

void FrameWriter::U8(size_t offset, uint8_t value)
{
    if (auto f = Field(offset, 1); !f.empty())
        f[0] = value;
}

void FrameWriter::U16(size_t offset, uint16_t value)
{
    if (auto f = Field(offset, 2); !f.empty())
        PutU16(f.data(), value);
}

void FrameWriter::U32(size_t offset, uint32_t value)
{
    if (auto f = Field(offset, 4); !f.empty())
        PutU32(f.data(), value);
}

void FrameWriter::Bytes(size_t offset, std::span<const uint8_t> bytes)
{
    if (auto f = Field(offset, bytes.size()); f.size() == bytes.size())
        std::copy(bytes.begin(), bytes.end(), f.begin());
}

void FrameWriter::Text(size_t offset, std::string_view text)
{
    // Needs room for the NUL as well: a 3-character text at offset 20 needs bytes 20 to 23 inside
    // the frame.
    if (auto f = Field(offset, text.size() + 1); !f.empty()) {
        std::copy(text.begin(), text.end(), f.begin());
        f[text.size()] = 0;
    }
}

}  // namespace kel
