// The hello frame (REQ_HELLO) and its answer, and the helpers that prepare its texts.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kel {

constexpr size_t kHelloFrameSize = 201;
constexpr size_t kMaxUserName = 30;
constexpr size_t kMaxPassword = 30;
constexpr size_t kMaxDataSource = 30;
constexpr size_t kAddressBlockSize = 42;
constexpr size_t kPasswordMaskSize = 32;
constexpr uint16_t kHelloFlags = 0x0001;
constexpr uint16_t kHelloAddressFlag = 0x0002;
constexpr uint16_t kHelloWord12 = 1024;
constexpr uint16_t kHelloWord14 = 3;
constexpr size_t kHelloRefusalTextOffset = 68;

using DateStampBytes = std::array<uint8_t, 4>;
using AddressBlock = std::array<uint8_t, kAddressBlockSize>;
using PasswordMask = std::array<uint8_t, kPasswordMaskSize>;

// Cuts a text at its first blank.
std::string CutAtBlank(std::string_view text);

struct SplitPasswordResult {
    std::string password;     // at most 30 characters
    std::string appPassword;  // at most 30 characters
};
// Splits "password[application password]"; the last '[' before a final ']' opens the
// application password.
SplitPasswordResult SplitPassword(std::string_view text);

// Writes the UTC date of `now` as century+100, year in century+100, month, day; returns 4.
size_t DateStamp(uint8_t* dest, std::time_t now);

struct HelloRequest {
    uint16_t clientId = 0xFFFF;
    uint16_t tick = 0;        // low 16 bits of the millisecond tick
    std::string userName;     // at most 30 characters, no NUL
    std::string password;     // at most 30 characters, no NUL
    std::string appPassword;  // at most 30 characters, no NUL
    DateStampBytes date{};
    std::optional<AddressBlock> addressBlock;
};

// Offsets of a hello frame's parts for user length lu and password length lp.
struct HelloLayout {
    size_t user = 18;
    size_t password;
    size_t appField;
    size_t date;
    size_t addressBlock;
    size_t contentEnd;  // end of the scrambled part (after the date)
    static HelloLayout For(size_t lu, size_t lp);
};

// Builds the plain (not yet scrambled) 201-byte hello frame in `out`, every byte the
// request does not set zero. Returns the content length to hand to ScrambleHello, or 0
// when a text is too long or holds a NUL, or `out` is smaller than 201 bytes.
size_t BuildHelloFrame(const HelloRequest& request, std::span<uint8_t> out);

// Zeroes the password and the application-password field of a hello frame (scrambled or
// not) once it has been sent; lu and lp are the lengths it was built with.
void WipeHelloSecrets(std::span<uint8_t> frame, size_t lu, size_t lp);

struct HelloAnswer {
    uint16_t clientId = 0;
    uint16_t responseFlags = 0;
    uint16_t result = 0;
    uint16_t serverPlatform = 0;
    std::array<uint16_t, 4> version{};  // major, minor, sub, fourth
    uint8_t info18 = 0, info19 = 0;
    uint16_t info24 = 0;
    uint8_t info26 = 0, info27 = 0;
    int32_t info28 = 0;
    uint16_t info30 = 0;
    uint32_t sessionSeed = 0;
    PasswordMask passwordMask{};
    std::string refusalText;  // result 500: at most 250 characters
};

// Reads a hello answer; fields that lie past the frame's end read as 0.
HelloAnswer ParseHelloAnswer(std::span<const uint8_t> frame);
// Encodes a hello answer (wire length order); fields the record lacks are zero.
size_t EncodeHelloAnswer(const HelloAnswer& answer, std::span<uint8_t> out);
bool HelloVersionAccepted(const HelloAnswer& answer);  // 4.3.3

// Hello refusal codes with a log-in result of their own.
namespace HelloRefusal {
constexpr uint16_t Code6 = 6;
constexpr uint16_t Code75 = 75;
constexpr uint16_t Code76 = 76;
constexpr uint16_t WithText = 500;
}  // namespace HelloRefusal

}  // namespace kel
