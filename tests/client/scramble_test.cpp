/*
 * Checks the wire scramblers against references written independently. RandSeed and RandNext must
 * match a reference Mersenne Twister. InitSessionScramble builds a 256-byte table from
 * sessionSeed, and each frame byte after the first two is XORed with two entries of that table.
 * The hello scramble seeds the generator from the XOR of the eight header words and masks the
 * bytes after the 18-byte header. FreeScramble drops the table and the generator but keeps the
 * seed, so a scrambled session refuses frames until InitSessionScramble runs again.
 */
#include "mt_reference.h"
#include "wire/scramble.h"
#include "wire/scramble_constants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace kel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Mt19937, ReferenceEngineMatchesThePublishedSequence)
{
    // Sanity of the reference itself: the standard engine's 10000th output for seed 5489.
    std::mt19937 mt;
    mt.discard(9999);
    EXPECT_EQ(mt(), 4123659995u);
}

TEST(Mt19937, OutputsMatchTheReferenceAcrossSeveralTwists)
{
    for (uint32_t seed : {1u, 4357u, 0x12345678u, 0xFFFFFFFFu}) {
        ScrambleState s;
        ASSERT_EQ(RandSeed(s, seed), 0);
        auto ref = test::ReferenceMt(seed);
        // 2000 outputs run through several 624-word regenerations of the state, so the twist step
        // is covered, not only the first batch.
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(RandNext(s), ref()) << "seed " << seed << " output " << i;
    }
}

TEST(Mt19937, SeedZeroAndUnseededUseTheirDefaults)
{
    ScrambleState zero;
    ASSERT_EQ(RandSeed(zero, 0), 0);
    auto refZero = test::ReferenceMt(scramble::kZeroSeedDefault);
    ScrambleState never;
    auto refNever = test::ReferenceMt(scramble::kUnseededDefault);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(RandNext(zero), refZero());
        EXPECT_EQ(RandNext(never), refNever());
    }
}

TEST(Mt19937, ReseedingRestartsTheStream)
{
    ScrambleState s;
    RandSeed(s, 77);
    const uint32_t first = RandNext(s);
    // 700 draws pass a regeneration, so the reseed starts from an already regenerated state.
    for (int i = 0; i < 700; ++i)
        RandNext(s);
    RandSeed(s, 77);
    EXPECT_EQ(RandNext(s), first);
}

TEST(SessionScramble, FrameBytesFollowTheTableAndTheLengthStaysClear)
{
    const uint32_t seed = 0xC0FFEE01u;
    ScrambleState s;
    s.sessionSeed = seed;
    ASSERT_EQ(InitSessionScramble(s), 0);
    const SessionTable t = test::ReferenceTable(seed);
    ASSERT_EQ(*s.sessionTable, t);

    Bytes frame(600, 0);
    frame[0] = 0x02;
    frame[1] = 0x58;
    ASSERT_TRUE(ApplySessionScramble(s, frame.data(), frame.size()));
    EXPECT_EQ(frame[0], 0x02);
    EXPECT_EQ(frame[1], 0x58);
    // The frame is zero after its first two bytes, so each byte equals its mask t[(i - 2) % 256] ^
    // t[i % 256]; byte 2 is t[0] ^ t[2], as is byte 258.
    for (size_t i = 2; i < frame.size(); ++i)
        ASSERT_EQ(frame[i], t[(i - 2) % 256] ^ t[i % 256]) << i;
}

// Every tail length and start alignment, across the 256-byte repeats of the mask; the
// bytes around the frame stay as they were.
TEST(SessionScramble, EveryLengthAndAlignmentFollowsTheTable)
{
    const uint32_t seed = 0x0BADF00Du;
    ScrambleState s;
    s.sessionSeed = seed;
    ASSERT_EQ(InitSessionScramble(s), 0);
    const SessionTable t = test::ReferenceTable(seed);
    using Scrambler = std::function<void(uint8_t*, size_t)>;
    const std::pair<const char*, Scrambler> scramblers[] = {
        {"session", [&s](uint8_t* f, size_t n) { ASSERT_TRUE(ApplySessionScramble(s, f, n)); }},
        {"table", [&s](uint8_t* f, size_t n) { ScrambleFrame(*s.sessionTable, f, n); }}};
    std::vector<size_t> lengths(531);
    std::iota(lengths.begin(), lengths.end(), size_t(0));
    // Lengths 0 to 530 cover every tail across two 256-byte repeats, and the larger ones reach the
    // 16-bit maximum.
    lengths.insert(lengths.end(), {1025, 1026, 1027, 8192, 65535});
    Bytes plain(65535 + 16);
    std::iota(plain.begin(), plain.end(), uint8_t(7));
    for (const auto& [name, scramble] : scramblers) {
        for (size_t offset = 0; offset < 8; ++offset) {
            for (size_t len : lengths) {
                Bytes buf(plain.begin(), plain.begin() + ptrdiff_t(offset + len + 8));
                scramble(buf.data() + offset, len);
                for (size_t k = 0; k < buf.size(); ++k) {
                    const size_t i = k - offset;  // wraps for the bytes before the frame
                    // Only bytes inside the frame from its third byte on are masked; the offset
                    // bytes before it and the eight guard bytes after it stay plain.
                    const bool masked = k >= offset && i >= 2 && i < len;
                    const uint8_t want = masked ? uint8_t(plain[k] ^ t[(i - 2) % 256] ^ t[i % 256]) : plain[k];
                    ASSERT_EQ(buf[k], want) << name << " offset " << offset << " length " << len << " byte " << i;
                }
            }
        }
    }
}

TEST(SessionScramble, TwiceRestoresAndShortFramesPassUnchanged)
{
    ScrambleState s;
    s.sessionSeed = 99;
    ASSERT_EQ(InitSessionScramble(s), 0);
    Bytes frame(1000);
    std::iota(frame.begin(), frame.end(), uint8_t(3));
    const Bytes original = frame;
    ScrambleFrame(*s.sessionTable, frame.data(), frame.size());
    EXPECT_NE(frame, original);
    // The mask is pure XOR, so a second pass restores the frame.
    ScrambleFrame(*s.sessionTable, frame.data(), frame.size());
    EXPECT_EQ(frame, original);

    // Frames of two bytes or fewer have nothing past the length, so they stay as they are.
    for (size_t len : {0u, 1u, 2u}) {
        Bytes small{0xAB, 0xCD};
        ScrambleFrame(*s.sessionTable, small.data(), len);
        EXPECT_EQ(small, (Bytes{0xAB, 0xCD}));
    }
}

TEST(SessionScramble, SeedZeroLeavesFramesPlainWithoutATable)
{
    ScrambleState s;
    // With seed 0, no table is built and Apply passes frames through unchanged while still
    // returning true.
    ASSERT_EQ(InitSessionScramble(s), 0);
    EXPECT_FALSE(s.sessionTable);
    Bytes frame{0, 5, 1, 2, 3};
    EXPECT_TRUE(ApplySessionScramble(s, frame.data(), frame.size()));
    EXPECT_EQ(frame, (Bytes{0, 5, 1, 2, 3}));
}

TEST(SessionScramble, AfterFreeAScrambledSessionRefusesInsteadOfReadingTheOldTable)
{
    ScrambleState s;
    s.sessionSeed = 1234;
    ASSERT_EQ(InitSessionScramble(s), 0);
    FreeScramble(s);
    EXPECT_FALSE(s.sessionTable);
    EXPECT_FALSE(s.rng);
    EXPECT_EQ(s.sessionSeed, 1234u);
    Bytes frame{0, 5, 1, 2, 3};
    // Without a table but with a nonzero seed, Apply returns false and leaves the frame alone.
    EXPECT_FALSE(ApplySessionScramble(s, frame.data(), frame.size()));
    EXPECT_EQ(frame, (Bytes{0, 5, 1, 2, 3}));
    // A new session table can be built after the free.
    EXPECT_EQ(InitSessionScramble(s), 0);
    EXPECT_EQ(*s.sessionTable, test::ReferenceTable(1234));
}

TEST(HelloScramble, SeedIsTheXorOfTheHeaderWordsAndTheHeaderStaysClear)
{
    Bytes frame(201, 0);
    const uint16_t words[] = {999, 0xFFFF, 0xFFFF, 0x0001, 0, 1024, 3, 0x1234};
    uint16_t seed = 0;
    // Each header word goes little-endian into bytes 2 to 17 and is XORed into the expected 16-bit
    // seed.
    for (size_t k = 0; k < 8; ++k) {
        frame[2 + 2 * k] = uint8_t(words[k]);
        frame[3 + 2 * k] = uint8_t(words[k] >> 8);
        seed ^= words[k];
    }
    for (size_t i = 18; i < 70; ++i)
        frame[i] = uint8_t(i);
    const Bytes plain = frame;

    ScrambleState s;
    ASSERT_TRUE(ScrambleHello(s, frame.data(), 70));
    EXPECT_EQ(HelloSeed(frame.data()), seed);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 18, plain.begin()));
    auto ref = test::ReferenceMt(seed);
    for (size_t i = 18; i < 70; ++i)
        ASSERT_EQ(frame[i], uint8_t(plain[i] ^ uint8_t(ref()))) << i;
    EXPECT_TRUE(std::equal(frame.begin() + 70, frame.end(), plain.begin() + 70));

    // The header holding the seed stays clear, so a second pass draws the same mask and restores
    // the frame.
    ASSERT_TRUE(ScrambleHello(s, frame.data(), 70));
    EXPECT_EQ(frame, plain);
}

TEST(HelloScramble, HeaderWordsThatXorToZeroUseTheZeroSeedDefault)
{
    Bytes frame(40, 0);
    ScrambleState s;
    // All header words are zero, so their XOR is 0 and the zero-seed default applies; the zero
    // payload then shows the low byte of each output.
    ASSERT_TRUE(ScrambleHello(s, frame.data(), 40));
    auto ref = test::ReferenceMt(scramble::kZeroSeedDefault);
    for (size_t i = 18; i < 40; ++i)
        ASSERT_EQ(frame[i], uint8_t(ref()));
}

// The password-field scrambler written out step by step, independently of the library.
Bytes ReferencePasswordField(const std::string& text)
{
    using namespace scramble;
    // The output is W bytes plus a zero terminator, and the text must be at most W bytes long.
    const size_t W = 30, L = text.size();
    Bytes out(W + 1, 0);
    if (L == 0) {
        std::fill(out.begin(), out.begin() + W, ' ');
        return out;
    }
    Bytes src(text.begin(), text.end());
    // The appended zero lets j, which ranges from 0 to L, read one byte past the text.
    src.push_back(0);
    Bytes t(L);
    for (size_t i = 0; i < L; ++i) {
        size_t j = (kPMul * i + kPAdd) % (L + 1);
        unsigned v = src[i] ^ src[j];
        v = (v ^ ((i + kA * L + kB) & 0xFF)) + kC;
        v &= 0xFF;
        if (i % kM == 0)
            v ^= kE;
        t[i] = uint8_t(v);
    }
    // The first W - L bytes are filler cycling through t, with any zero replaced by kFillerNonZero
    // so that no zero appears before the terminator.
    for (size_t k = 0; k < W - L; ++k) {
        uint8_t f = t[k % L] ^ uint8_t((k + kD) & 0xFF);
        out[k] = f == 0 ? kFillerNonZero : f;
    }
    size_t back = W - 1, fwd = W - L;
    // Scrambled bytes go alternately downward from W - 1 and upward from W - L; for L = 3, t[0]
    // lands at 29, t[1] at 27 and t[2] at 28.
    for (size_t i = 0; i < L; ++i)
        out[i % 2 == 0 ? back-- : fwd++] = t[i];
    return out;
}

Bytes Scrambled(const std::string& text)
{
    Bytes field(31, 0);
    std::memcpy(field.data(), text.data(), text.size());
    // Text of up to 30 bytes is scrambled in place, and byte 30 stays the zero.
    ScramblePassword(field.data(), 30);
    return field;
}

TEST(PasswordField, MatchesTheStepwiseReference)
{
    const std::string texts[] = {"",
                                 "A",
                                 "ab",
                                 "secret",
                                 "Pass Word 12",
                                 std::string(29, 'x'),
                                 "abcdefghijklmnopqrstuvwxyz0123",
                                 std::string("\xFF\x80\x01", 3)};
    for (const auto& text : texts)
        EXPECT_EQ(Scrambled(text), ReferencePasswordField(text)) << "text \"" << text << "\"";
}

TEST(PasswordField, EmptyGivesBlanksAndFillerIsNeverZero)
{
    Bytes blanks(30, ' ');
    blanks.push_back(0);
    EXPECT_EQ(Scrambled(""), blanks);
    // Every text length below 30 has filler; none of it may be 0.
    for (size_t len = 1; len < 30; ++len) {
        for (int c = 1; c < 256; c += 7) {
            std::string text(len, char(c));
            Bytes field = Scrambled(text);
            for (size_t k = 0; k < 30 - len; ++k)
                ASSERT_NE(field[k], 0) << "len " << len << " char " << c << " pos " << k;
            ASSERT_EQ(field[30], 0);
        }
    }
}

}  // namespace
}  // namespace kel
