/*
 * Tests the hello exchange. BuildHelloFrame lays a HelloRequest into a fixed 201-byte frame and
 * returns the length of its content. ScrambleHello then masks that content from byte 18 with a
 * reference generator stream seeded from the header, and WipeHelloSecrets zeroes the two password
 * fields afterwards. The answer side is checked with ParseHelloAnswer, HelloVersionAccepted and
 * EncodeHelloAnswer on hand-built 68-byte answers. Expected frames are spelled out byte by byte,
 * so moving any field offset shows up as a mismatch.
 */
#include "mt_reference.h"
#include "wire/hello.h"
#include "wire/scramble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kel {
namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites bytes in place from offset off; std::copy does no bounds check, so f must already be
// large enough for off plus the list length.
void Put(Bytes& f, size_t off, std::initializer_list<uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), f.begin() + std::ptrdiff_t(off));
}

// Copies only the characters of s and no terminator; the frames here start zero-filled, so the NUL
// comes from that fill.
void PutStr(Bytes& f, size_t off, const std::string& s) { std::memcpy(f.data() + off, s.data(), s.size()); }

// Builds the expected application password field: 31 zero bytes with the text at the front, and
// only the first 30 bytes scrambled, so byte 30 stays the terminator.
Bytes PasswordField(const std::string& app)
{
    Bytes field(31, 0);
    std::memcpy(field.data(), app.data(), app.size());
    ScramblePassword(field.data(), 30);
    return field;
}

// The shared request: AliceHello is its plain frame, and the other tests change single fields of a
// copy.
HelloRequest Alice()
{
    HelloRequest rq;
    rq.clientId = 0xFFFF;
    rq.tick = 0x1234;
    rq.userName = "ALICE";
    rq.password = "secret";
    rq.date = {120, 126, 12, 14};
    return rq;
}

// The plain hello for Alice(), laid out byte by byte.
Bytes AliceHello()
{
    // The frame is always 201 bytes, and every byte not set below stays zero.
    Bytes f(201, 0);
    Put(f, 0,
        {0x00, 0xC9, 0xE7, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x00, 0x34, 0x12});
    PutStr(f, 18, "ALICE");                          // 18..22, NUL at 23
    PutStr(f, 24, "secret");                         // 24..29, NUL at 30
    // With no application password the field holds blanks, not the scrambled bytes that
    // PasswordField gives.
    std::fill(f.begin() + 31, f.begin() + 61, ' ');  // empty application password, NUL at 61
    Put(f, 62, {120, 126, 12, 14});                  // date 62..65
    return f;
}

TEST(HelloFrame, PlainFrameByteExactAndUnsetBytesZeroEvenInADirtyBuffer)
{
    // Filled with 0xAA so that any byte the builder should zero but leaves alone shows up in the
    // comparison.
    Bytes out(8192, 0xAA);
    const size_t content = BuildHelloFrame(Alice(), out);
    // 66 is the end of the date: 18 + user name 6 + password 7 + application field 31 + date 4.
    EXPECT_EQ(content, 66u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 201), AliceHello());
    EXPECT_EQ(out[201], 0xAA);  // nothing past the 201 bytes is touched
}

TEST(HelloFrame, ScrambledFrameUsesTheHeaderSeedUpToTheDate)
{
    // Exactly 201 bytes, the smallest size accepted; 200 is refused in a later test.
    Bytes out(201);
    const size_t content = BuildHelloFrame(Alice(), out);
    ScrambleState s;
    ASSERT_TRUE(ScrambleHello(s, out.data(), content));

    Bytes expected = AliceHello();
    // The seed XORs the frame's header values and the tick together, written out one by one so
    // that a change in any of them changes the expected stream.
    const uint16_t seed = 999 ^ 0xFFFF ^ 0xFFFF ^ 0x0001 ^ 0 ^ 1024 ^ 3 ^ 0x1234;
    auto ref = test::ReferenceMt(seed);
    // Each byte from the user name at 18 up to the content end at 66 takes one draw; bytes 0..17
    // and 66..200 stay plain.
    for (size_t i = 18; i < 66; ++i)
        expected[i] ^= uint8_t(ref());
    EXPECT_EQ(out, expected);
}

TEST(HelloFrame, ApplicationPasswordAndAddressBlock)
{
    HelloRequest rq = Alice();
    rq.clientId = 0x0021;
    rq.appPassword = "apppw";
    AddressBlock block;
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(0x80 + i);
    rq.addressBlock = block;

    Bytes out(201);
    const size_t content = BuildHelloFrame(rq, out);
    EXPECT_EQ(content, 66u);
    Bytes expected = AliceHello();
    Put(expected, 4, {0x21, 0x00});
    // The word at 10 becomes 39 plus the lengths of the application password (5) and the password
    // (6), 50 in all.
    Put(expected, 8, {0x03, 0x00, 39 + 5 + 6, 0x00});
    const Bytes field = PasswordField("apppw");
    // A given application password replaces the blank-filled field with the scrambled one.
    std::copy(field.begin(), field.end(), expected.begin() + 31);
    // The address block follows the content end, yet the returned length is still 66.
    std::copy(block.begin(), block.end(), expected.begin() + 66);
    EXPECT_EQ(out, expected);

    ScrambleState s;
    ASSERT_TRUE(ScrambleHello(s, out.data(), content));
    // ScrambleHello covers only the content length, so the block behind it is still clear.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + 66)) << "the address block travels clear";
}

TEST(HelloFrame, WipeClearsPasswordAndApplicationPasswordOnly)
{
    HelloRequest rq = Alice();
    rq.appPassword = "apppw";
    Bytes out(201);
    const size_t content = BuildHelloFrame(rq, out);
    ScrambleState s;
    ASSERT_TRUE(ScrambleHello(s, out.data(), content));
    Bytes expected = out;
    // With these lengths the whole range from 24 through 61 is zeroed, not just the 6 and 5
    // characters written, while the user name and date stay scrambled.
    std::fill(expected.begin() + 24, expected.begin() + 62, 0);  // password 24..30, field 31..61
    WipeHelloSecrets(out, 5, 6);
    EXPECT_EQ(out, expected);
}

TEST(HelloFrame, LongestTextsFitAndTooLongOnesAreRefused)
{
    HelloRequest rq = Alice();
    rq.userName = std::string(30, 'U');
    rq.password = std::string(30, 'P');
    rq.appPassword = std::string(30, 'A');
    rq.addressBlock = AddressBlock{};
    Bytes out(201);
    // 30 characters is the limit for each text: 18 + 31 + 31 + 31 + 4 = 115, and the 42-byte
    // address block then ends at 156.
    EXPECT_EQ(BuildHelloFrame(rq, out), 115u);  // address block 115..156 still inside 201

    // Each buffer is the full 201 bytes, so a return of 0 comes from the request alone.
    const auto refused = [](HelloRequest r) {
        Bytes o(201);
        return BuildHelloFrame(r, o) == 0;
    };
    HelloRequest longUser = Alice();
    longUser.userName = std::string(31, 'U');
    HelloRequest nulPassword = Alice();
    // An embedded NUL is refused although the length is within 30.
    nulPassword.password = std::string("se\0cret", 7);
    HelloRequest longApp = Alice();
    longApp.appPassword = std::string(31, 'A');
    EXPECT_TRUE(refused(longUser));
    EXPECT_TRUE(refused(nulPassword));
    EXPECT_TRUE(refused(longApp));
    // One byte short of the frame size is refused even for a valid request.
    Bytes small(200);
    EXPECT_EQ(BuildHelloFrame(Alice(), small), 0u);
}

// As the cases show, the application password is the text after the last '[' only when the whole
// text ends in ']'; otherwise all of it is the password, and each part is cut to 30 characters.
TEST(HelloTexts, SplitPassword)
{
    struct Case {
        std::string text, password, app;
    };
    const Case cases[] = {
        {"pw[app]", "pw", "app"},
        {"pw]", "pw]", ""},
        {"[app]", "", "app"},
        {"a[b][c]", "a[b]", "c"},
        {"a[b]c]", "a", "b]c"},
        {"[]", "", ""},
        {"", "", ""},
        {"x[" + std::string(35, 'k') + "]", "x", std::string(30, 'k')},
        {std::string(40, 'p'), std::string(30, 'p'), ""},
    };
    for (const auto& c : cases) {
        auto r = SplitPassword(c.text);
        EXPECT_EQ(r.password, c.password) << c.text;
        EXPECT_EQ(r.appPassword, c.app) << c.text;
    }
}

TEST(HelloTexts, CutAtBlankAndDateStamp)
{
    // Keeps the text before the first blank; a leading blank leaves nothing.
    EXPECT_EQ(CutAtBlank("JOHN DOE"), "JOHN");
    EXPECT_EQ(CutAtBlank(" lead"), "");
    EXPECT_EQ(CutAtBlank("NONE"), "NONE");

    struct Case {
        std::time_t t;
        std::array<uint8_t, 4> stamp;
    };
    // The cases cover the leap day of 2000, the last second before it and the end of a leap day in
    // UTC; the first two bytes follow the century, so 1999 gives 119,199 and 2000 gives 120,100.
    const Case cases[] = {
        {951782400, {120, 100, 2, 29}},   // 2000-02-29 00:00:00 UTC
        {946684799, {119, 199, 12, 31}},  // 1999-12-31 23:59:59 UTC
        {1709251199, {120, 124, 2, 29}},  // 2024-02-29 23:59:59 UTC
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 4> out{};
        EXPECT_EQ(DateStamp(out.data(), c.t), 4u);
        EXPECT_EQ(out, c.stamp) << c.t;
    }
}

// Puts the result little-endian at 10..11, the version bytes at 20..23 as minor, major, 9, sub,
// the seed at 32..35 and 32 mask bytes at 36..67 running 1, 6, 11 up to 156.
Bytes HelloAnswerFrame(uint16_t result, uint8_t major, uint8_t minor, uint8_t sub)
{
    Bytes f(68, 0);
    Put(f, 0, {0x00, 0x44, 0xE7, 0x03, 0x07, 0x00, 0x00, 0x00, 0x41, 0x00, uint8_t(result), uint8_t(result >> 8)});
    Put(f, 16, {0x02, 0x00, 0x11, 0x22, minor, major, 0x09, sub, 0x33, 0x44, 0x55, 0x66, 0xFE, 0xFF, 0x77, 0x88});
    Put(f, 32, {0xEF, 0xBE, 0xAD, 0xDE});
    for (size_t i = 0; i < 32; ++i)
        f[36 + i] = uint8_t(i * 5 + 1);
    return f;
}

TEST(HelloAnswer, FieldsByOffset)
{
    const HelloAnswer a = ParseHelloAnswer(HelloAnswerFrame(0, 4, 3, 3));
    EXPECT_EQ(a.clientId, 7);
    EXPECT_EQ(a.responseFlags, 0x41);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.serverPlatform, 2);
    // The parsed version lists major, minor and sub first and the fixed 9 last.
    EXPECT_EQ(a.version, (std::array<uint16_t, 4>{4, 3, 3, 9}));
    EXPECT_TRUE(HelloVersionAccepted(a));
    EXPECT_EQ(a.info18, 0x11);
    EXPECT_EQ(a.info19, 0x22);
    EXPECT_EQ(a.info24, 0x4433);
    EXPECT_EQ(a.info26, 0x55);
    EXPECT_EQ(a.info27, 0x66);
    // The bytes 0xFE, 0xFF at offset 28 read as a signed little-endian word.
    EXPECT_EQ(a.info28, -2);
    EXPECT_EQ(a.info30, 0x8877);
    EXPECT_EQ(a.sessionSeed, 0xDEADBEEFu);
    EXPECT_EQ(a.passwordMask[0], 1);
    EXPECT_EQ(a.passwordMask[31], 156);
    EXPECT_TRUE(a.refusalText.empty());

    // A lower sub version is rejected, and so is a lower major even with a higher minor.
    EXPECT_FALSE(HelloVersionAccepted(ParseHelloAnswer(HelloAnswerFrame(0, 4, 3, 2))));
    EXPECT_FALSE(HelloVersionAccepted(ParseHelloAnswer(HelloAnswerFrame(0, 3, 4, 3))));
}

TEST(HelloAnswer, RefusalTextIsBoundedByItsLimitAndByTheFrame)
{
    Bytes f = HelloAnswerFrame(500, 4, 3, 3);
    // Result 500 carries a NUL-terminated text after the 68 bytes; 300 characters are cut to 250.
    f.insert(f.end(), 300, 'T');
    f.push_back(0);
    EXPECT_EQ(ParseHelloAnswer(f).refusalText, std::string(250, 'T'));

    Bytes unterminated = HelloAnswerFrame(500, 4, 3, 3);
    for (char c : std::string("DOWN"))
        unterminated.push_back(uint8_t(c));
    // The received buffer holds more after the frame; only the frame counts.
    Bytes buffer = unterminated;
    buffer.insert(buffer.end(), {'X', 'Y', 0});
    // The span ends right after "DOWN", so parsing stops there without a NUL and never reads the
    // "XY" behind it.
    EXPECT_EQ(ParseHelloAnswer(std::span(buffer.data(), unterminated.size())).refusalText, "DOWN");

    // Other refusal codes carry no text.
    Bytes other = HelloAnswerFrame(75, 4, 3, 3);
    other.insert(other.end(), {'N', 'O', 0});
    EXPECT_TRUE(ParseHelloAnswer(other).refusalText.empty());
}

TEST(HelloAnswer, ShortFrameReadsZeroPastItsEnd)
{
    const Bytes full = HelloAnswerFrame(0, 4, 3, 3);
    const HelloAnswer a = ParseHelloAnswer(std::span(full.data(), 33));
    EXPECT_EQ(a.clientId, 7);
    // The four-byte seed reads zero for bytes 33..35, leaving 0xEF.
    EXPECT_EQ(a.sessionSeed, 0xEFu);  // only byte 32 is inside the frame
    EXPECT_EQ(a.passwordMask, PasswordMask{});
}

TEST(HelloAnswer, EncodeGivesTheParsedFields)
{
    HelloAnswer a = ParseHelloAnswer(HelloAnswerFrame(0, 4, 3, 3));
    Bytes out(100, 0xAA);
    ASSERT_EQ(EncodeHelloAnswer(a, out), 68u);
    Bytes expected = HelloAnswerFrame(0, 4, 3, 3);
    expected[2] = 0xE7;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 68), expected);

    a.result = 500;
    a.refusalText = "maintenance";
    // 68 plus "maintenance" (11) and its NUL gives 80, and parsing those bytes gives the text
    // back.
    ASSERT_EQ(EncodeHelloAnswer(a, out), 80u);
    EXPECT_EQ(ParseHelloAnswer(std::span(out.data(), 80)).refusalText, "maintenance");
}

}  // namespace
}  // namespace kel
