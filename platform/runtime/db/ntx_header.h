// The header of a local .ntx index file, read from the file's first bytes: its
// signature and its key expression. Nothing of the bytes is trusted past their end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rt::db {

inline constexpr size_t kNtxHeaderSize = 1024;
inline constexpr size_t kNtxKeyOffset = 22;  // key expression, NUL-terminated, 256 bytes
inline constexpr size_t kNtxKeySize = 256;
inline constexpr uint16_t kNtxSignature = 6;
inline constexpr uint16_t kNtxSignatureCond = 7;  // the index has a condition

struct NtxHeader {
    std::string key;  // up to the first NUL, at most kNtxKeySize bytes
    bool hasCondition = false;
};

// None when the bytes are too few for the key field or the signature is unknown.
std::optional<NtxHeader> readNtxHeader(std::span<const uint8_t> bytes);

}  // namespace rt::db
