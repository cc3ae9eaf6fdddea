// The process-wide code-page state: the two pages a program chose, the two built
// tables and the pair that translation uses. It lives in the SessionState.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kel {

inline constexpr size_t kCodePageLetters = 18;  // letters each code page places

struct CodePageState {
    int32_t clientCodePage = 0;  // 0: none
    int32_t serverCodePage = 0;
    uint8_t* toServerBuffer = nullptr;  // 256 bytes from the runtime's allocator, once built
    uint8_t* toClientBuffer = nullptr;
    const uint8_t* toServerTable = nullptr;  // the active pair; nullptr: translate by the area's code page
    const uint8_t* toClientTable = nullptr;
    std::array<uint8_t, kCodePageLetters> sharedLetterList{};  // letter positions of both pages of the last build
};

}  // namespace kel
