// The log-in frame (REQ_LOGIN) and its answer.
#pragma once
#include "wire/hello.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kel {

constexpr uint16_t kLoginParam3 = 3;
constexpr size_t kDbUserMax = 31;
constexpr size_t kLoginTextMax = 80;

struct LoginRequest {
    uint16_t clientId = 0;
    std::string userName;    // at most 30 characters, no NUL
    std::string password;    // at most 30 characters, no NUL
    std::string dataSource;  // at most 30 characters, no NUL
    PasswordMask mask{};
};

// Builds the plain log-in frame in `out`; returns its length 19 + lu + lp + ld, or 0 when
// a text is too long or holds a NUL, or `out` is too small.
size_t BuildLoginFrame(const LoginRequest& request, std::span<uint8_t> out);

// Where the masked password (with its NUL) stands in a plain log-in frame; length 0 when
// the frame does not hold one inside its bounds.
struct ByteRange {
    size_t offset = 0;
    size_t length = 0;
};
ByteRange LoginPasswordRange(std::span<const uint8_t> frame);
// Zeroes the password bytes of a log-in frame once it has been sent.
void WipeLoginPassword(std::span<uint8_t> frame);

// The texts of a plain log-in frame, the password unmasked (server side). Empty optional
// when the frame's texts do not fit inside it or are too long.
struct LoginFields {
    std::string userName;
    std::string password;
    std::string dataSource;
};
std::optional<LoginFields> ParseLoginFrame(std::span<const uint8_t> frame, const PasswordMask& mask);

namespace LoginRefusal {
constexpr uint16_t Code20 = 20;
constexpr uint16_t Code8 = 8;
}  // namespace LoginRefusal

struct LoginAnswer {
    uint16_t responseFlags = 0;
    uint16_t result = 0;
    uint16_t serverErrorNumber = 0;  // refused with 20 or 8
    std::string errorText;           // refused with 20 or 8: at most 250 characters
    uint32_t sessionId = 0;
    uint16_t dbKind = 0;
    uint16_t maxColumns = 0;
    std::string dbUser;      // cut at its first blank, at most 31 characters
    std::string loginText1;  // at most 80 characters
    std::string loginText2;  // at most 80 characters
    bool tooShort = false;   // accepted, but the frame ends before maxColumns
};

bool LoginRefusedWithText(uint16_t result);
// Reads a log-in answer; texts end at the frame's end. An accepting answer too short for
// the session id, the database kind and the column limit is marked tooShort.
LoginAnswer ParseLoginAnswer(std::span<const uint8_t> frame);
// Encodes a log-in answer (wire length order); returns its length, or 0 when it does not fit.
size_t EncodeLoginAnswer(const LoginAnswer& answer, std::span<uint8_t> out);

}  // namespace kel
