/*
 * Checks the memo frames. A write of L bytes travels as a first frame, a 20-byte head plus up to
 * 8170 text bytes, then as continuation frames of two length bytes plus up to 8188 text bytes
 * each. MemoChain collects these until L bytes are in. Read requests and answers, the bare
 * continuation request, and refusals of overlong, short or empty input are checked as well.
 */
#include "wire/memo_frames.h"

#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

using kelsrv::Bytes;
using kelsrv::test::Append16;
using kelsrv::test::Append32;

// The repeating a..z pattern makes a misplaced or dropped piece show up in the final comparison.
Bytes Text(size_t n)
{
    Bytes t(n);
    for (size_t i = 0; i < n; ++i)
        t[i] = uint8_t('a' + i % 26);
    return t;
}

// The first write frame from the frame table: length big-endian, code 31, client id, area
// index, flags, column, L, 0, the record number, then the first min(L, 8170) bytes.
Bytes ExpectedFirst(const Bytes& text, uint16_t flags)
{
    // 8170 is the 8190-byte frame limit less the 20-byte head.
    const size_t n = std::min<size_t>(text.size(), 8170);
    // The length includes the head: 10 text bytes give 30, sent as bytes 0, 30.
    Bytes f{uint8_t((20 + n) >> 8), uint8_t(20 + n)};
    for (uint16_t v : {uint16_t(31), uint16_t(7), uint16_t(2), flags, uint16_t(4), uint16_t(text.size()), uint16_t(0)})
        Append16(f, v);
    Append32(f, 12);
    f.insert(f.end(), text.begin(), text.begin() + std::ptrdiff_t(n));
    return f;
}

TEST(MemoFrames, WriteChainByLength)
{
    // These are the boundaries: empty, exactly one full first frame, one byte over (a 1-byte
    // piece), and the u16 maximum, where 65535 - 8170 = 57365 = 7 × 8188 + 49.
    const struct {
        size_t length;
        std::vector<size_t> pieces;  // text bytes of each continuation frame
    } cases[] = {
        {0, {}},
        {8170, {}},
        {8171, {1}},
        {65535, {8188, 8188, 8188, 8188, 8188, 8188, 8188, 49}},
    };
    for (const auto& c : cases) {
        const Bytes text = Text(c.length);
        Bytes out(8192);
        const MemoRequest rq{7, 2, kMemoLastFlag, 4, 0, 12};
        const size_t n = BuildMemoWriteFirst(out, rq, text);
        out.resize(n);
        EXPECT_EQ(out, ExpectedFirst(text, kMemoLastFlag)) << c.length;
        EXPECT_LE(n, 8190u);

        std::span<const uint8_t> first;
        // On success, `first` receives the text carried by the first frame.
        auto parsed = ParseMemoRequest(out, REQ_WRITE_MEMO, &first);
        ASSERT_TRUE(parsed) << c.length;
        EXPECT_EQ(parsed->length, c.length);
        EXPECT_EQ(parsed->recNo, 12);
        EXPECT_EQ(parsed->column, 4);
        MemoChain chain(parsed->length);
        // Passing false admits an empty first piece (an L of 0 gives one); the default form
        // refuses an empty piece, as the test further down shows.
        ASSERT_TRUE(chain.Add(first, false));
        size_t at = first.size();
        for (size_t k : c.pieces) {
            ASSERT_FALSE(chain.complete());
            // Each continuation carries min(missing, 8188) bytes; for L = 8171 one byte is
            // missing, so the piece holds 1.
            EXPECT_EQ(std::min(chain.missing(), kMemoNextPieceMax), k);
            Bytes piece(8192);
            piece.resize(BuildPieceFrame(piece, std::span(text).subspan(at, k)));
            // A piece frame is only its two length bytes followed by text, with no head.
            ASSERT_EQ(piece.size(), k + 2);
            EXPECT_EQ(piece[0], uint8_t((k + 2) >> 8));
            EXPECT_EQ(piece[1], uint8_t(k + 2));
            EXPECT_TRUE(chain.Add(PieceOf(piece)));
            at += k;
        }
        EXPECT_TRUE(chain.complete()) << c.length;
        EXPECT_EQ(chain.text(), text);
    }
}

TEST(MemoFrames, ReadRequestAnswerAndContinuation)
{
    Bytes rq(20);
    ASSERT_EQ(BuildMemoReadRequest(rq, MemoRequest{7, 2, 1, 4, 99, 12}), 20u);
    EXPECT_EQ(rq, (Bytes{0, 20, 32, 0, 7, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 12, 0, 0, 0}));
    EXPECT_EQ(Bytes(MemoReadContinuation.begin(), MemoReadContinuation.end()), (Bytes{0x00, 0x04, 0x20, 0x00}));

    const Bytes text = Text(5);
    Bytes a(64);
    a.resize(BuildMemoReadAnswer(a, 9, text));
    // The length is 21, a 16-byte head plus 5 text bytes; bytes 12–15 carry L = 9, so a piece may
    // be shorter than L.
    EXPECT_EQ(a, (Bytes{0, 21, 32, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}));
    auto parsed = ParseMemoReadAnswer(a);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->length, 9);
    EXPECT_EQ(Bytes(parsed->piece.begin(), parsed->piece.end()), text);
}

TEST(MemoFrames, OverlongPiecesAndEmptyContinuationsFail)
{
    // A first write frame with more text than its length word announces.
    Bytes f = ExpectedFirst(Text(10), 0);
    // Byte 12 is the low byte of L; lowering it from 10 to 9 leaves the frame carrying more text
    // than L announces.
    f[12] = 9;
    EXPECT_FALSE(ParseMemoRequest(f, REQ_WRITE_MEMO));
    // 19 bytes is one short of the 20-byte head.
    EXPECT_FALSE(ParseMemoRequest(Bytes(19, 0), REQ_WRITE_MEMO));
    // The request code is checked: a write frame does not parse as a read.
    EXPECT_FALSE(ParseMemoRequest(ExpectedFirst(Text(3), 0), REQ_READ_MEMO));
    // A read answer whose piece passes L.
    Bytes a(64);
    // Three text bytes against an L of 2 build nothing.
    EXPECT_EQ(BuildMemoReadAnswer(a, 2, Text(3)), 0u);
    a = Bytes{0, 19, 32, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'x', 'y', 'z'};
    EXPECT_FALSE(ParseMemoReadAnswer(a));
    // 15 bytes is one short of the 16-byte answer head.
    EXPECT_FALSE(ParseMemoReadAnswer(Bytes(15, 0)));

    MemoChain chain(4);
    EXPECT_TRUE(chain.Add({}, false));
    EXPECT_FALSE(chain.Add({}));  // an empty continuation would loop for ever
    EXPECT_TRUE(chain.failed());
    MemoChain over(4);
    const Bytes five = Text(5);
    EXPECT_FALSE(over.Add(five));
    EXPECT_TRUE(over.text().empty());
    EXPECT_FALSE(over.complete());
    // Too long a text, or too small a buffer, writes nothing.
    Bytes out(8192);
    // 65536 does not fit the u16 length word.
    EXPECT_EQ(BuildMemoWriteFirst(out, MemoRequest{}, Bytes(65536)), 0u);
    // 25 bytes cannot hold 20 head bytes plus 6 text bytes.
    EXPECT_EQ(BuildMemoWriteFirst(std::span(out).first(25), MemoRequest{}, Text(6)), 0u);
    // 3 bytes cannot hold 2 length bytes plus 2 text bytes.
    EXPECT_EQ(BuildPieceFrame(std::span(out).first(3), Text(2)), 0u);
}

}  // namespace
}  // namespace kel
