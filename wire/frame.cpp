#include "wire/frame.h"

#include "wire/byte_order.h"

#include <algorithm>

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

void EncodeWords(uint8_t* out, uint16_t length, LengthOrder order, const std::array<uint16_t, 7>& words)
{
    WriteFrameLength(out, length, order);
    for (size_t i = 0; i < words.size(); ++i)
        PutU16(out + 2 + 2 * i, words[i]);
}

std::array<uint16_t, 7> DecodeWords(const uint8_t* in)
{
    std::array<uint16_t, 7> words{};
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = GetU16(in + 2 + 2 * i);
    return words;
}

}  // namespace

void EncodeRequestHeader(const RequestHeader& h, uint8_t* out, LengthOrder order)
{
    EncodeWords(out, h.frameLength, order,
                {h.requestCode, h.clientId, h.areaIndex, h.requestFlags, h.param1, h.param2, h.param3});
}

RequestHeader DecodeRequestHeader(const uint8_t* in, LengthOrder order)
{
    auto w = DecodeWords(in);
    return {ReadFrameLength(in, order), w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
}

void EncodeResponseHeader(const ResponseHeader& h, uint8_t* out, LengthOrder order)
{
    EncodeWords(out, h.frameLength, order,
                {h.responseCode, h.clientId, h.reserved, h.responseFlags, h.result, h.param2, h.param3});
}

ResponseHeader DecodeResponseHeader(const uint8_t* in, LengthOrder order)
{
    auto w = DecodeWords(in);
    return {ReadFrameLength(in, order), w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
}

std::span<const uint8_t> FrameView(std::span<const uint8_t> buffer, LengthOrder order)
{
    if (buffer.size() < 2)
        return buffer.first(0);
    return buffer.first(std::min<size_t>(ReadFrameLength(buffer.data(), order), buffer.size()));
}

bool AckDue(size_t received, size_t frameLength)
{
    return received > 0 && received < frameLength && received % kAckInterval == 0;
}

}  // namespace kel
