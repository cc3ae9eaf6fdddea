/*
 * Checks that the bytes reach the end of the key field, reads a little-endian signature from the
 * first two bytes, then copies the key up to its first NUL.
 */
#include "platform/runtime/db/ntx_header.h"

#include <algorithm>

namespace rt::db {

std::optional<NtxHeader> readNtxHeader(std::span<const uint8_t> bytes)
{
    // Only 22 + 256 = 278 bytes are needed, not the full kNtxHeaderSize.
    if (bytes.size() < kNtxKeyOffset + kNtxKeySize)
        return std::nullopt;
    const auto sig = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    if (sig != kNtxSignature && sig != kNtxSignatureCond)
        return std::nullopt;
    const auto field = bytes.subspan(kNtxKeyOffset, kNtxKeySize);
    // Without a NUL the key takes all 256 bytes.
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    NtxHeader h;
    h.key.assign(field.begin(), end);
    h.hasCondition = sig == kNtxSignatureCond;
    return h;
}

}  // namespace rt::db
