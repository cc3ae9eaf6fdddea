/*
 * Builds answer frames in a zeroed buffer: a response header encoded at the front, then room for a
 * body, with error answers carrying their text after the header.
 */
#include "server/answer.h"

#include "wire/codes.h"

#include <cstring>

namespace kelsrv {

Bytes HeaderAnswer(uint16_t code, uint16_t flags, size_t bodySize)
{
    Bytes a(kel::kHeaderSize + bodySize, 0);
    kel::ResponseHeader h;
    h.responseCode = code;
    h.responseFlags = flags;
    kel::EncodeResponseHeader(h, a.data());
    return a;
}

Bytes ErrorAnswer(uint16_t code, const std::string& text)
{
    // The extra body byte stays zero from the buffer's fill, so a text such as "Disk" takes five
    // body bytes and ends with a zero.
    Bytes a = HeaderAnswer(code, kel::ResponseFlags::ErrorText, text.size() + 1);
    std::memcpy(a.data() + kel::kHeaderSize, text.data(), text.size());
    return a;
}

}  // namespace kelsrv
