/*
 * Converts between the 16-byte frame headers and bytes: only the leading length word follows
 * LengthOrder, big-endian on the wire or little-endian once received, while the seven words after
 * it are always little-endian. FrameView and AckDue help a receiver bound parsing to one frame and
 * pace its acknowledgements.
 */
#include "wire/frame.h"

#include "wire/byte_order.h"

#include <algorithm>
#include <iterator>

namespace kel {

uint16_t ReadFrameLength(const uint8_t* frame, LengthOrder order)
{
    return order == LengthOrder::Wire ? GetBE16(frame) : GetU16(frame);
}

void WriteFrameLength(uint8_t* frame, uint16_t length, LengthOrder order)
{
    if (order == LengthOrder::Wire)
        PutBE16(frame, length);
    else
        PutU16(frame, length);
}

namespace {

// Both headers are the length word and seven little-endian words, in the order of their
// fields; only the fields' names differ.
template <typename Header>
void EncodeHeader(const Header& h, uint8_t* out, LengthOrder order)
{
    // The structured binding requires each header struct to have exactly eight members in this
    // order; adding a field breaks the build here.
    const auto& [length, w0, w1, w2, w3, w4, w5, w6] = h;
    WriteFrameLength(out, length, order);
    const std::array<uint16_t, 7> words{w0, w1, w2, w3, w4, w5, w6};
    for (size_t i = 0; i < words.size(); ++i)
        PutU16(out + 2 + 2 * i, words[i]);
}

template <typename Header>
Header DecodeHeader(const uint8_t* in, LengthOrder order)
{
    Header h;
    auto& [length, w0, w1, w2, w3, w4, w5, w6] = h;
    length = ReadFrameLength(in, order);
    uint16_t* words[] = {&w0, &w1, &w2, &w3, &w4, &w5, &w6};
    for (size_t i = 0; i < std::size(words); ++i)
        *words[i] = GetU16(in + 2 + 2 * i);
    return h;
}

}  // namespace

void EncodeRequestHeader(const RequestHeader& h, uint8_t* out, LengthOrder order) { EncodeHeader(h, out, order); }

RequestHeader DecodeRequestHeader(const uint8_t* in, LengthOrder order)
{
    return DecodeHeader<RequestHeader>(in, order);
}

void EncodeResponseHeader(const ResponseHeader& h, uint8_t* out, LengthOrder order) { EncodeHeader(h, out, order); }

ResponseHeader DecodeResponseHeader(const uint8_t* in, LengthOrder order)
{
    return DecodeHeader<ResponseHeader>(in, order);
}

std::span<const uint8_t> FrameView(std::span<const uint8_t> buffer, LengthOrder order)
{
    if (buffer.size() < 2)
        return buffer.first(0);
    // A length word larger than the buffer is clamped, so a frame claiming 600 bytes in a 100-byte
    // buffer yields 100 bytes.
    return buffer.first(std::min<size_t>(ReadFrameLength(buffer.data(), order), buffer.size()));
}

bool AckDue(size_t received, size_t frameLength)
{
    // For a 20000-byte frame, acks fall due at 8192 and 16384 received bytes; for a 16384-byte
    // frame only at 8192, since none is due once the whole frame is in.
    return received > 0 && received < frameLength && received % kAckInterval == 0;
}

}  // namespace kel
