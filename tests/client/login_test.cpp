/*
 * Unit tests for the log-in wire format. BuildLoginFrame lays out a client's log-in request,
 * LoginPasswordRange and WipeLoginPassword find and clear the masked password inside a built
 * frame, and ParseLoginFrame reads the request back with the same mask. ParseLoginAnswer and
 * EncodeLoginAnswer cover the server's answer, whether it accepts or refuses. The frame length
 * leads big-endian, while the other 16-bit header words are little-endian. The password travels
 * XORed byte by byte with the mask, and its NUL is masked too.
 */
#include "wire/login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is 0x30 + 7·i, wrapping at 256, so m[0] = 0x30, m[1] = 0x37 and m[2] = 0x3E.
PasswordMask TestMask()
{
    PasswordMask m;
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = uint8_t(0x30 + 7 * i);
    return m;
}

LoginRequest AliceLogin()
{
    LoginRequest rq;
    rq.clientId = 7;
    rq.userName = "ALICE";
    rq.password = "pw";
    rq.dataSource = "DS1";
    rq.mask = TestMask();
    return rq;
}

// The log-in frame for AliceLogin(), laid out byte by byte.
Bytes AliceFrame()
{
    // The frame is 29 bytes: 16 header bytes, "ALICE\0" at 16, the masked "pw\0" at 22 and "DS1\0"
    // at 25. The header holds the big-endian length, word 1 at 2, client id 7 at 4, 0xFFFF at 6,
    // the password length with its NUL (3) at 12, and 3 at 14.
    const PasswordMask m = TestMask();
    return Bytes{0x00,
                 29,
                 0x01,
                 0x00,
                 0x07,
                 0x00,
                 0xFF,
                 0xFF,
                 0x00,
                 0x00,
                 0x00,
                 0x00,
                 0x03,
                 0x00,
                 0x03,
                 0x00,
                 'A',
                 'L',
                 'I',
                 'C',
                 'E',
                 0,
                 uint8_t('p' ^ m[0]),
                 uint8_t('w' ^ m[1]),
                 uint8_t(0 ^ m[2]),
                 'D',
                 'S',
                 '1',
                 0};
}

TEST(LoginFrame, ByteExact)
{
    // The 0xAA filler shows that the builder returns 29 and writes nothing from index 29 on.
    Bytes out(64, 0xAA);
    ASSERT_EQ(BuildLoginFrame(AliceLogin(), out), 29u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 29), AliceFrame());
    EXPECT_EQ(out[29], 0xAA);
}

// The length word counts the NUL alone (1), and byte 22 is that NUL masked, i.e. m[0]. The frame
// shrinks by two bytes to 27, and the data source moves up to byte 23.
TEST(LoginFrame, EmptyPasswordStillCarriesItsMaskedNul)
{
    LoginRequest rq = AliceLogin();
    rq.password = "";
    Bytes out(64);
    ASSERT_EQ(BuildLoginFrame(rq, out), 27u);
    EXPECT_EQ(out[12], 1);
    EXPECT_EQ(out[22], TestMask()[0]);
    EXPECT_EQ(out[23], 'D');
}

// A 31-character user, password or source, or a source with an embedded NUL, makes the builder
// return 0 instead of a partial frame. So does a 28-byte buffer, one byte short of the 29 that are
// needed.
TEST(LoginFrame, RefusesTextsThatDoNotFit)
{
    for (auto change : {+[](LoginRequest& r) { r.userName = std::string(31, 'u'); },
                        +[](LoginRequest& r) { r.password = std::string(31, 'p'); },
                        +[](LoginRequest& r) { r.dataSource = std::string(31, 'd'); },
                        +[](LoginRequest& r) { r.dataSource = std::string("a\0b", 3); }}) {
        LoginRequest rq = AliceLogin();
        change(rq);
        Bytes out(128);
        EXPECT_EQ(BuildLoginFrame(rq, out), 0u);
    }
    Bytes small(28);
    EXPECT_EQ(BuildLoginFrame(AliceLogin(), small), 0u);
}

TEST(LoginFrame, WipeZeroesOnlyThePassword)
{
    Bytes frame = AliceFrame();
    WipeLoginPassword(frame);
    Bytes expected = AliceFrame();
    // Bytes 22 to 24 hold the masked "pw" and its NUL; the header, the user and the source must
    // stay untouched.
    expected[22] = expected[23] = expected[24] = 0;
    EXPECT_EQ(frame, expected);
}

TEST(LoginFrame, ServerReadsItBackAndRejectsLengthsPastTheFrame)
{
    auto fields = ParseLoginFrame(AliceFrame(), TestMask());
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->userName, "ALICE");
    EXPECT_EQ(fields->password, "pw");
    EXPECT_EQ(fields->dataSource, "DS1");

    Bytes longPw = AliceFrame();
    // 0xF0 gives 240 bytes starting at 22, far past a 29-byte frame. The parse fails, the range
    // comes back empty and the wipe writes nothing.
    longPw[12] = 0xF0;  // password length far past the frame
    EXPECT_FALSE(ParseLoginFrame(longPw, TestMask()));
    EXPECT_EQ(LoginPasswordRange(longPw).length, 0u);
    WipeLoginPassword(longPw);  // nothing to wipe, nothing written past the frame

    const Bytes full = AliceFrame();
    // Cutting at 21 drops the user's NUL at index 21, so the user name never ends inside the
    // frame.
    Bytes noUserNul(full.begin(), full.begin() + 21);
    EXPECT_FALSE(ParseLoginFrame(noUserNul, TestMask()));
    Bytes noSourceNul = AliceFrame();
    noSourceNul.pop_back();
    EXPECT_FALSE(ParseLoginFrame(noSourceNul, TestMask()));
    // Ten bytes cannot even hold the 16-byte header.
    EXPECT_FALSE(ParseLoginFrame(Bytes(10, 0), TestMask()));
}

// A 16-byte answer header: the big-endian length, 1 in bytes 2 and 8, the result at 10 and the
// second parameter at 12, both little-endian.
Bytes Header(uint16_t length, uint16_t result, uint16_t param2)
{
    return Bytes{uint8_t(length >> 8),
                 uint8_t(length),
                 0x01,
                 0x00,
                 0,
                 0,
                 0,
                 0,
                 0x01,
                 0x00,
                 uint8_t(result),
                 uint8_t(result >> 8),
                 uint8_t(param2),
                 uint8_t(param2 >> 8),
                 0,
                 0};
}

void Append(Bytes& f, const std::string& s) { f.insert(f.end(), s.begin(), s.end()); }

// After the header, eight bytes give session id 0x12345678 (little-endian), kind 2 and 250 columns
// (0xFA). Three NUL-ended texts follow. The user is cut at its first blank ("SCOTT TIGER" becomes
// "SCOTT"), and the 100-character text is kept to 80.
TEST(LoginAnswer, AcceptedFieldsAndTextsCut)
{
    Bytes f = Header(0, 0, 0);
    f.insert(f.end(), {0x78, 0x56, 0x34, 0x12, 0x02, 0x00, 0xFA, 0x00});
    Append(f, "SCOTT TIGER");
    f.push_back(0);
    Append(f, std::string(100, 'a'));
    f.push_back(0);
    Append(f, "second");
    f.push_back(0);
    const LoginAnswer a = ParseLoginAnswer(f);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.sessionId, 0x12345678u);
    EXPECT_EQ(a.dbKind, 2);
    EXPECT_EQ(a.maxColumns, 250);
    EXPECT_EQ(a.dbUser, "SCOTT");
    EXPECT_EQ(a.loginText1, std::string(80, 'a'));
    EXPECT_EQ(a.loginText2, "second");
}

TEST(LoginAnswer, TextsEndAtTheFrameEnd)
{
    Bytes f = Header(0, 0, 0);
    f.insert(f.end(), {1, 0, 0, 0, 1, 0, 10, 0});
    Append(f, std::string(40, 'U'));  // no NUL: the frame ends inside the user
    Bytes buffer = f;
    Append(buffer, "MORE BYTES IN THE BUFFER");
    // The span stops at the end of f, so the extra bytes in the buffer are never read. The 40 'U's
    // are cut to 31, and the texts after them come back empty.
    const LoginAnswer a = ParseLoginAnswer(std::span(buffer.data(), f.size()));
    EXPECT_EQ(a.dbUser, std::string(31, 'U'));
    EXPECT_EQ(a.loginText1, "");
    EXPECT_EQ(a.loginText2, "");
}

TEST(LoginAnswer, AnAcceptingAnswerShorterThanItsFixedFieldsIsMarked)
{
    // The fixed fields end at byte 24 (16 header bytes plus 8). Lengths 16, 22 and 23 are marked
    // too short, while 24 is not.
    for (size_t length : {16u, 22u, 23u, 24u}) {
        SCOPED_TRACE(length);
        Bytes f = Header(0, 0, 0);
        // The 0x01 filler fills the bytes past the header up to the tested length.
        f.resize(length, 0x01);
        f[0] = uint8_t(length >> 8);
        f[1] = uint8_t(length);
        EXPECT_EQ(ParseLoginAnswer(f).tooShort, length < 24);
    }
    Bytes refusal = Header(0, 5, 0);  // a refusal has no such fields
    EXPECT_FALSE(ParseLoginAnswer(refusal).tooShort);
}

TEST(LoginAnswer, Refusals)
{
    struct Case {
        uint16_t result;
        std::string text;
        uint16_t number;
        std::string expectText;
    };
    // Results 20 and 8 keep their text, with the 300-byte one cut to 250, while result 5 keeps
    // none. The error number is expected only where LoginRefusedWithText holds for the result.
    const Case cases[] = {
        {20, "invalid user", 1017, "invalid user"},
        {8, std::string(300, 'e'), 28000, std::string(250, 'e')},
        {5, "ignored", 99, ""},
    };
    for (const auto& c : cases) {
        Bytes f = Header(0, c.result, c.number);
        Append(f, c.text);
        f.push_back(0);
        const LoginAnswer a = ParseLoginAnswer(f);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.errorText, c.expectText);
        EXPECT_EQ(a.serverErrorNumber, LoginRefusedWithText(c.result) ? c.number : 0);
    }
}

TEST(LoginAnswer, EncodeRoundTrip)
{
    LoginAnswer a;
    a.responseFlags = 1;
    a.sessionId = 42;
    a.dbKind = 3;
    a.maxColumns = 1000;
    a.dbUser = "DBU";
    a.loginText1 = "one";
    a.loginText2 = "two";
    Bytes out(128);
    const size_t len = EncodeLoginAnswer(a, out);
    // The answer is 16 header bytes, 8 fixed bytes and "DBU\0", "one\0" and "two\0", 36 in all,
    // and its length sits big-endian in bytes 0 and 1.
    ASSERT_EQ(len, 16u + 8 + 4 + 4 + 4);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], len);
    const LoginAnswer b = ParseLoginAnswer(std::span(out.data(), len));
    EXPECT_EQ(b.sessionId, 42u);
    EXPECT_EQ(b.maxColumns, 1000);
    EXPECT_EQ(b.loginText2, "two");

    LoginAnswer refused;
    refused.result = 20;
    refused.serverErrorNumber = 1017;
    refused.errorText = "bad";
    // 16 header bytes plus "bad\0" make 20. The number 1017 is 0x03F9, stored little-endian in
    // bytes 12 and 13.
    ASSERT_EQ(EncodeLoginAnswer(refused, out), 20u);
    EXPECT_EQ(out[12], 0xF9);
    EXPECT_EQ(out[13], 0x03);
}

}  // namespace
}  // namespace kel
