/*
 * Reads the connection values of a log-in: hexadecimal port text, the protocol and address to
 * connect with, and a 20-character IPX address. HexDigitValue converts a single character and
 * serves both the port reader and the IPX parser. PortTextIsHex checks port text separately, since
 * PortFromText converts without checking.
 */
#include "wire/address.h"

#include <algorithm>

namespace kel {

int HexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Every remaining character, hex or not, gives c - 'a' + 10, for example 'b' gives 11.
    return int(c) - 'a' + 10;
}

uint16_t PortFromText(std::string_view text)
{
    uint32_t port = 0;
    for (unsigned char c : text)
        port = port * 16 + uint32_t(HexDigitValue(c));
    // Only the low 16 bits are kept, so "10000" reads as 0x10000 and gives 0.
    return uint16_t(port);
}

namespace {

bool IsHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool PortTextIsHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return IsHexDigit(static_cast<unsigned char>(c)); });
}

ConnectTarget ChooseConnectTarget(uint16_t mode, std::string_view network, std::string_view node)
{
    // Built on every call but used only by the SPX results.
    const std::string joined = std::string(network) + std::string(node);
    if (mode == 1)
        return {kProtocolTcp, std::string(node)};
    if (mode != 0)
        return {kProtocolSpx, joined};
    // In automatic mode a node containing a dot is taken as a TCP/IP host even when a network is
    // given. Without a dot, a non-empty network chooses SPX.
    if (node.find('.') != std::string_view::npos)
        return {kProtocolTcp, std::string(node)};
    if (!network.empty())
        return {kProtocolSpx, joined};
    return {kProtocolTcp, std::string(node)};
}

std::optional<IpxAddress> ParseIpxAddress(std::string_view text)
{
    if (text.size() < kIpxAddressChars)
        return std::nullopt;
    std::array<uint8_t, 10> bytes{};
    for (size_t i = 0; i < kIpxAddressChars; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!IsHexDigit(c))
            return std::nullopt;
        // Character i feeds byte i / 2: the even character sets the high nibble and the odd one
        // the low nibble, so "1F" gives 0x1F.
        bytes[i / 2] = uint8_t((bytes[i / 2] << 4) | HexDigitValue(c));
    }
    IpxAddress a;
    // The first 4 bytes are the network and the other 6 the node. Characters past the twentieth
    // are ignored.
    std::copy(bytes.begin(), bytes.begin() + 4, a.network.begin());
    std::copy(bytes.begin() + 4, bytes.end(), a.node.begin());
    return a;
}

}  // namespace kel
