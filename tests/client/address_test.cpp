/*
 * Checks the address helpers: a port given as hexadecimal text, how the connect mode and the
 * network and node texts choose TCP or SPX and the address to dial, and parsing a 20-character IPX
 * address into its 4 network and 6 node bytes.
 */
#include "wire/address.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(Address, PortTextIsHexadecimal)
{
    // 0x19C8 is 6600 and 0x4546 is 17734, in either letter case; empty text gives 0.
    EXPECT_EQ(PortFromText("19C8"), 6600);
    EXPECT_EQ(PortFromText("19c8"), 6600);
    EXPECT_EQ(PortFromText("4546"), 17734);
    EXPECT_EQ(PortFromText(""), 0);
    // 0x119C8 cut to its low 16 bits is 0x19C8, so 6600 again.
    EXPECT_EQ(PortFromText("119C8"), 6600) << "only the low 16 bits count";
}

TEST(Address, ProtocolAndAddressChoice)
{
    struct Case {
        uint16_t mode;
        std::string net, node;
        uint16_t protocol;
        std::string address;
    };
    // Mode 0 picks by the node: a dotted or plain host name goes over TCP as it stands, while a
    // hex node goes over SPX joined after the network number. Mode 1 forces TCP and mode 2 forces
    // SPX, each with the node alone.
    const Case cases[] = {
        {0, "00000001", "10.0.0.5", kProtocolTcp, "10.0.0.5"},
        {0, "00000001", "00001B2C3D4E", kProtocolSpx, "0000000100001B2C3D4E"},
        {0, "", "dbhost", kProtocolTcp, "dbhost"},
        {1, "00000001", "00001B2C3D4E", kProtocolTcp, "00001B2C3D4E"},
        {2, "", "10.0.0.5", kProtocolSpx, "10.0.0.5"},
    };
    for (const auto& c : cases) {
        const ConnectTarget t = ChooseConnectTarget(c.mode, c.net, c.node);
        EXPECT_EQ(t.protocol, c.protocol) << c.mode << " " << c.node;
        EXPECT_EQ(t.address, c.address);
    }
}

TEST(Address, IpxAddressText)
{
    auto a = ParseIpxAddress("0000000100000000000A");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->network, (std::array<uint8_t, 4>{0, 0, 0, 1}));
    EXPECT_EQ(a->node, (std::array<uint8_t, 6>{0, 0, 0, 0, 0, 0x0A}));
    auto lower = ParseIpxAddress("0a0B0c0Dfeedc0ffee42");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->network, (std::array<uint8_t, 4>{0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(lower->node, (std::array<uint8_t, 6>{0xFE, 0xED, 0xC0, 0xFF, 0xEE, 0x42}));
    auto longer = ParseIpxAddress("0000000100000000000AXYZ");
    ASSERT_TRUE(longer) << "only the first 20 characters are read";
    EXPECT_EQ(longer->node[5], 0x0A);

    // Rejected in turn: empty text, 19 characters, a non-hex letter, a space, and a byte above
    // 0x7F in the last place.
    for (const char* bad :
         {"", "000000010000000000A", "0000000100000000000G", "00000001 0000000000A", "0000000100000000000\xE1"})
        EXPECT_FALSE(ParseIpxAddress(bad)) << bad;
}

}  // namespace
}  // namespace kel
