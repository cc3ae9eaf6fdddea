// The client's error tables: descriptions by (kind, sub-code), texts by key, subsystem names.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

namespace ErrorKind {
constexpr int32_t KEL = 0;
constexpr int32_t SQL = 1;
constexpr int32_t NET = 2;
constexpr int32_t SRV = 3;
constexpr int32_t OS = 4;
}  // namespace ErrorKind

struct ErrorTextEntry {
    int16_t key;
    const char* text;  // at most 81 bytes
};

struct ErrorCodeEntry {
    int32_t kind;
    uint16_t genCode;
    uint16_t subCode;
    uint16_t textKey;
    uint16_t zero;
};

extern const std::array<ErrorTextEntry, 440> ErrorTextTable;  // ascending keys 0..444
extern const std::array<ErrorCodeEntry, 30> ErrorCodeTable;
extern const std::array<std::string_view, 5> SubsystemNames;  // by kind 0..4

constexpr uint16_t ServerTextKey = 10000;
constexpr size_t kServerTextMax = 250;

// The last error text the server sent, kept for ServerTextKey.
struct ServerErrorText {
    std::array<char, kServerTextMax + 1> text{};
};

std::string_view SubsystemName(int32_t kind);  // "INVALID" for an unknown kind
std::string_view ErrorDescription(int32_t kind, uint16_t subCode);
std::string_view ErrorText(uint16_t key, const ServerErrorText& server);
void SetServerErrorText(ServerErrorText& server, std::string_view text);
// The error object's DESCRIPTION: the description, then " (detail) " when there is a detail.
std::string DescriptionWithDetail(std::string_view description, std::string_view detail);

}  // namespace kel
