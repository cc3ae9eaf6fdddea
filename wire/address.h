// Reading the connection values of a log-in: the hexadecimal port text, the choice of
// protocol and address, and the IPX address text.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

// Protocol numbers of the connect.
constexpr uint16_t kProtocolTcp = 1;
constexpr uint16_t kProtocolSpx = 2;

// '0'-'9' and 'A'-'F' give their values; every other character c gives c - 'a' + 10.
int HexDigitValue(unsigned char c);
// The port text read as hexadecimal with HexDigitValue, low 16 bits.
uint16_t PortFromText(std::string_view text);
// True when every character is a hexadecimal digit (either case). A text with anything
// else (a blank, "0x", a sign) names no port: the log-in refuses it as a bad address
// rather than reading it as some other port.
bool PortTextIsHex(std::string_view text);

struct ConnectTarget {
    uint16_t protocol;    // kProtocolTcp or kProtocolSpx
    std::string address;  // host for TCP/IP; network and node joined for IPX/SPX
};
// Protocol mode 0 automatic, 1 TCP/IP, anything else IPX/SPX.
ConnectTarget ChooseConnectTarget(uint16_t mode, std::string_view network, std::string_view node);

constexpr size_t kIpxAddressChars = 20;

struct IpxAddress {
    std::array<uint8_t, 4> network;
    std::array<uint8_t, 6> node;
};
// Reads the first 20 characters as 10 bytes, two hexadecimal digits each, high nibble first.
// Empty when the text is shorter than 20 characters or one of them is not a hexadecimal digit.
std::optional<IpxAddress> ParseIpxAddress(std::string_view text);

}  // namespace kel
