// Memo texts written and read in pieces at the server: the steps the connection feeds.
#include "server/tables/memo_transfer.h"
#include "table_fixture.h"
#include "wire/codes.h"
#include "wire/memo_frames.h"

#include <gtest/gtest.h>

#include <random>

namespace kelsrv {
namespace {

using namespace kel;
using namespace test;

constexpr uint16_t kNote = 4;  // PEOPLE's memo column

// Byte i is i*7+1 wrapped to 8 bits, so the pattern repeats only every 256 bytes (i=37 gives 4). A
// piece that is dropped, repeated or misplaced therefore changes the text that comes back.
Bytes Text(size_t n)
{
    Bytes t(n);
    for (size_t i = 0; i < n; ++i)
        t[i] = uint8_t(i * 7 + 1);
    return t;
}

class MemoTransfer : public ::testing::Test {
protected:
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(People());
        return t;
    }()};
    TableSession s{catalogue};

    // Every test starts with PEOPLE open in area 0 of session s. Record 1 holds the seeded memo
    // "hi" and record 3 an empty one.
    void SetUp() override { Answer(s, OpenFrame(0, 0x0400, 5, "DATA", "PEOPLE")); }

    Bytes WriteFirst(const Bytes& text, uint16_t column = kNote, int32_t recNo = 2)
    {
        Bytes f(8192);
        // BuildMemoWriteFirst fills the 8192-byte buffer and returns the length it wrote, so the
        // frame is cut to that size. At most kMemoFirstPieceMax bytes of the text ride in this
        // frame.
        f.resize(BuildMemoWriteFirst(f, MemoRequest{1, 0, kMemoLastFlag, column, 0, recNo}, text));
        return f;
    }

    // Writes the text as a client does; the number of go-aheads and the final answer.
    std::pair<size_t, Bytes> Write(const Bytes& text, int32_t recNo = 2)
    {
        MemoWriteStep step = BeginMemoWrite(s, AsRequest(WriteFirst(text, kNote, recNo)));
        // sent starts past the part the first frame already carried. Each pass sends at most
        // kMemoNextPieceMax more bytes, and only after the server has answered with a go-ahead.
        size_t sent = std::min(text.size(), kMemoFirstPieceMax), goAheads = 0;
        while (step.more) {
            EXPECT_EQ(step.answer, Bytes(MemoGoAhead.begin(), MemoGoAhead.end()));
            ++goAheads;
            const size_t k = std::min(kMemoNextPieceMax, text.size() - sent);
            Bytes piece(8192);
            piece.resize(BuildPieceFrame(piece, std::span(text).subspan(sent, k)));
            step = ContinueMemoWrite(s, piece);
            sent += k;
        }
        return {goAheads, step.answer};
    }

    // Reads the memo as a client does: the first answer, then one piece per continuation.
    Bytes Read(int32_t recNo, size_t* continuations = nullptr)
    {
        // A read request is a fixed 20 bytes and carries no text.
        Bytes rq(20);
        BuildMemoReadRequest(rq, MemoRequest{1, 0, 0, kNote, 0, recNo});
        const Bytes first = AnswerTableRequest(s, AsRequest(rq));
        auto a = ParseMemoReadAnswer(first);
        EXPECT_TRUE(a);
        if (!a)
            return {};
        // The first answer is a 16-byte header followed by up to 8176 bytes of text. The rest
        // comes through NextMemoReadPiece.
        EXPECT_EQ(first.size(), 16 + std::min<size_t>(a->length, 8176));
        MemoChain chain(a->length);
        chain.Add(a->piece, false);
        size_t n = 0;
        while (!chain.complete() && !chain.failed()) {
            const Bytes piece = NextMemoReadPiece(s);
            EXPECT_LE(piece.size(), 8192u);
            chain.Add(PieceOf(piece));
            ++n;
        }
        // Once the chain is complete, the server must have nothing left to send. Another call
        // returns empty rather than repeating a piece.
        EXPECT_TRUE(NextMemoReadPiece(s).empty());
        if (continuations)
            *continuations = n;
        return chain.Take();
    }
};

TEST_F(MemoTransfer, TextsOfEveryLengthRoundTrip)
{
    const Bytes done{0, 0, 0x07, 0x04, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // RSP_MEMO_SET, done
    const struct {
        size_t length, goAheads, readContinuations;
    } cases[] = {{0, 0, 0},     {1, 0, 0},     {8170, 0, 0},  {8171, 1, 0},  {8176, 1, 0},  {8177, 1, 1}, {16358, 1, 1},
                 {16359, 2, 1}, {16366, 2, 1}, {16367, 2, 2}, {65506, 8, 7}, {65507, 8, 8}, {65535, 8, 8}};
    // Every case overwrites record 2's memo, so each read shows only the latest write. The cases
    // put the first written piece at 8170 bytes and each later one at 8188. So 16358 = 8170 + 8188
    // needs one go-ahead and 16359 needs two. Reads give 8176 bytes first and then 8190 per
    // continuation: 65506 = 8176 + 7·8190 needs 7, and 65507 needs 8.
    for (const auto& c : cases) {
        const Bytes text = Text(c.length);
        auto [goAheads, answer] = Write(text);
        EXPECT_EQ(goAheads, c.goAheads) << c.length;
        EXPECT_EQ(answer, done) << c.length;
        size_t continuations = 0;
        EXPECT_EQ(Read(2, &continuations), text) << c.length;
        EXPECT_EQ(continuations, c.readContinuations) << c.length;
    }
    // The seeded memo of record 1, and the empty one of record 3.
    EXPECT_EQ(Read(1), (Bytes{'h', 'i'}));
    EXPECT_EQ(Read(3), Bytes{});
}

// A memo write to a record another connection holds is refused when it begins, and when
// its last piece comes after the other took the lock; the text stays as it was.
TEST_F(MemoTransfer, AWriteToARecordAnotherConnectionHoldsIsRefused)
{
    TableSession other{catalogue};
    Answer(other, OpenFrame(0, 0x0400, 5, "DATA", "PEOPLE"));
    // A non-zero kind sends REQ_LOCK from the other session, with the record number as four
    // little-endian bytes; 0 sends REQ_UNLOCK. The lambda returns the answer's response flags.
    auto lock = [&](uint32_t kind, int32_t r) {
        Bytes n(4);
        for (size_t i = 0; i < 4; ++i)
            n[i] = uint8_t(uint32_t(r) >> (8 * i));
        const Bytes f = kind ? Frame(REQ_LOCK, 0, uint16_t(kind), 1, 100, 0, n) : Frame(REQ_UNLOCK, 0, 0, 0, 0, 0, n);
        return Head(Answer(other, f)).responseFlags;
    };
    const std::string why = "Record 2 locked by another session";
    // The refusal is the answer header followed by the reason text and its terminating zero byte.
    Bytes refused{0, 0, 0x07, 0x04, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0};
    refused.insert(refused.end(), why.begin(), why.end());
    refused.push_back(0);

    ASSERT_EQ(lock(0x0002, 2), 0x0041);
    EXPECT_EQ(Write(Text(10)), std::make_pair(size_t(0), refused));
    // The refused write left record 2's memo empty.
    EXPECT_EQ(Read(2), Bytes{});
    lock(0, 0);

    const Bytes text = Text(9000);
    // 9000 bytes exceed the first piece, so the write stays open (more) while the other session
    // takes the lock.
    MemoWriteStep step = BeginMemoWrite(s, AsRequest(WriteFirst(text)));
    ASSERT_TRUE(step.more);
    ASSERT_EQ(lock(0x0002, 2), 0x0041);
    Bytes piece(8192);
    // The 830 bytes left fit in one piece, so this is the last one. The lock is checked again when
    // the write ends.
    piece.resize(BuildPieceFrame(piece, std::span(text).subspan(kMemoFirstPieceMax)));
    step = ContinueMemoWrite(s, piece);
    EXPECT_FALSE(step.more);
    EXPECT_EQ(step.answer, refused);
    EXPECT_EQ(Read(2), Bytes{});
    // The file lock refuses it too; once let go, the write lands.
    lock(0, 0);
    ASSERT_EQ(lock(0x0004, 1), 0x0041);
    // This keeps the 16-byte header and swaps in the table-lock reason.
    refused.erase(refused.begin() + 16, refused.end());
    const std::string file = "Table locked by another session";
    refused.insert(refused.end(), file.begin(), file.end());
    refused.push_back(0);
    EXPECT_EQ(Write(Text(10)).second, refused);
    lock(0, 0);
    EXPECT_EQ(Write(Text(10)).second, (Bytes{0, 0, 0x07, 0x04, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Read(2), Text(10));
}

TEST_F(MemoTransfer, AWriteEndedByAFaultKeepsTheOldText)
{
    const Bytes old = Text(9000);
    // Record 1 first gets a 9000-byte text, so a failed write would show up as a change to it.
    Write(old, 1);
    // A piece longer than the text still missing.
    MemoWriteStep step = BeginMemoWrite(s, AsRequest(WriteFirst(Text(8175), kNote, 1)));
    ASSERT_TRUE(step.more);
    Bytes piece(8192);
    piece.resize(BuildPieceFrame(piece, Text(6)));
    step = ContinueMemoWrite(s, piece);
    EXPECT_FALSE(step.more);
    EXPECT_EQ(Head(step.answer).responseCode, RSP_MEMO_SET);
    EXPECT_EQ(Head(step.answer).responseFlags, ResponseFlags::ErrorText);
    EXPECT_EQ(Read(1), old);
    // An empty continuation.
    step = BeginMemoWrite(s, AsRequest(WriteFirst(Text(8175), kNote, 1)));
    step = ContinueMemoWrite(s, Bytes{0, 2});
    EXPECT_EQ(Head(step.answer).responseFlags, ResponseFlags::ErrorText);
    EXPECT_EQ(Read(1), old);
}

TEST_F(MemoTransfer, BadMemoRequestsAreRefused)
{
    Bytes overlong = WriteFirst(Text(10));
    overlong[12] = 3;                                      // L smaller than the piece
    // Area 1 is opened read-only, and readOnly is a write aimed at it.
    Answer(s, OpenFrame(1, 0x0600, 5, "DATA", "PEOPLE"));  // read-only
    Bytes readOnly = WriteFirst(Text(10));
    readOnly[6] = 1;
    // The cases are: columns 0 and 9, records 0 and 8, a declared length below the text, a
    // read-only area, and a frame of 19 zero bytes.
    const Bytes writes[] = {WriteFirst(Text(5), 0),
                            WriteFirst(Text(5), 9),
                            WriteFirst(Text(5), kNote, 0),
                            WriteFirst(Text(5), kNote, 8),
                            overlong,
                            readOnly,
                            Bytes(19, 0)};
    for (const Bytes& f : writes) {
        Bytes frame = f;
        // Every frame gets REQ_WRITE_MEMO as its code, so each case fails on its own fault and not
        // on the request kind. Frames shorter than 4 bytes are left as they are.
        if (frame.size() >= 4) {
            frame[2] = REQ_WRITE_MEMO;
            frame[3] = 0;
        }
        // The Request is built by hand so that even malformed frames reach BeginMemoWrite.
        const MemoWriteStep step = BeginMemoWrite(s, Request{DecodeRequestHeader(frame.data()), frame, 1});
        EXPECT_FALSE(step.more);
        EXPECT_EQ(Head(step.answer).responseCode, RSP_MEMO_SET);
        EXPECT_EQ(Head(step.answer).responseFlags, ResponseFlags::ErrorText);
    }
    // A continuation with no write under way is refused, not taken as a piece.
    EXPECT_EQ(Head(ContinueMemoWrite(s, Bytes{0, 3, 'x'}).answer).responseFlags, ResponseFlags::ErrorText);
    for (auto [column, recNo] : {std::pair{0, 1}, std::pair{4, 0}, std::pair{4, 99}, std::pair{77, 1}}) {
        Bytes rq(20);
        BuildMemoReadRequest(rq, MemoRequest{1, 0, 0, uint16_t(column), 0, recNo});
        EXPECT_EQ(Head(AnswerTableRequest(s, AsRequest(rq))).responseFlags, ResponseFlags::ErrorText);
    }
    EXPECT_EQ(Head(Answer(s, Frame(REQ_READ_MEMO, 0, 0, kNote, 0, 0, Bytes(3, 0)))).responseFlags,
              ResponseFlags::ErrorText);
    // None of the refused reads left pieces waiting.
    EXPECT_TRUE(NextMemoReadPiece(s).empty());
}

// Random first frames and pieces: an answer every time, never a read outside a frame.
TEST_F(MemoTransfer, RandomFramesNeverCrash)
{
    // The fixed seed makes every run, and so every failure, repeat.
    std::mt19937 rng(1119);
    for (int i = 0; i < 3000; ++i) {
        // Half the frames are 20–59 bytes and half are 0–29, so some are too short for a header.
        // About a third of the bytes are zero.
        Bytes f(rng() % 2 == 0 ? 20 + rng() % 40 : rng() % 30);
        for (uint8_t& x : f)
            x = uint8_t(rng() % 3 == 0 ? 0 : rng());
        // Frames long enough get REQ_WRITE_MEMO and small values at offsets 6, 10 and 12. This
        // lets them get past the first checks and into the parsing behind them.
        if (f.size() >= 16) {
            Put16(f, 2, REQ_WRITE_MEMO);
            Put16(f, 6, uint16_t(rng() % 2));
            Put16(f, 10, uint16_t(rng() % 6));
            Put16(f, 12, uint16_t(rng() % 80));
        }
        // While a write is under way, every frame is a continuation. Otherwise long frames begin a
        // write, and short ones test a continuation with none under way.
        const MemoWriteStep step = s.memoWrite.active ? ContinueMemoWrite(s, f)
                                   : f.size() >= 16   ? BeginMemoWrite(s, Request{DecodeRequestHeader(f.data()), f, 1})
                                                      : ContinueMemoWrite(s, f);
        // Each step, refused or not, must give an answer of at least 4 bytes.
        EXPECT_GE(step.answer.size(), 4u);
    }
}

}  // namespace
}  // namespace kelsrv
