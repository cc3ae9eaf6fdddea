// Memo transfer against a scripted peer: the frames of a write and a read byte by byte,
// built here from the frame tables, the go-ahead and continuation handshakes, code-page
// translation of the pieces, and what broken chains, early ends and missing memory do.
#include "client/memo/memo_transfer.h"
#include "client/memo/memo_value.h"
#include "client/records/column_values.h"
#include "client/session/session_state.h"
#include "table_fixture.h"

#include <array>
#include <string>

using namespace clienttest;

namespace {

using kel::Session;

constexpr uint16_t kMemoColumn = 1;  // NOTES, from 0
// The flags word the scripted answers carry when the server accepts; the refusals below use 0x0002
// with a text after the header.
constexpr uint16_t kDone = 0x0001;

// A repeatable run of lowercase letters; the seed shifts the pattern, so cases of different
// lengths carry different texts.
Bytes Text(size_t n, uint8_t seed = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t('a' + (i * 7 + seed) % 26);
    return b;
}

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes BeLength(size_t n) { return {uint8_t(n >> 8), uint8_t(n)}; }

// A bare frame: big-endian length, then the bytes.
Bytes PieceFrame(const Bytes& piece)
{
    // The +2 counts the two length bytes themselves.
    Bytes f = BeLength(piece.size() + 2);
    f.insert(f.end(), piece.begin(), piece.end());
    return f;
}

// REQ_WRITE_MEMO's first frame by its table: client 7, area index 0, record 1.
Bytes WriteFirstFrame(uint16_t flags, uint16_t length, const Bytes& piece)
{
    // The header words, then record 1 in four bytes, so the text starts at byte 20. The length is
    // rewritten once the piece is appended, so it counts the whole frame.
    Bytes f = HeaderFrame({31, 7, 0, flags, kMemoColumn, length, 0}, {1, 0, 0, 0});
    f.insert(f.end(), piece.begin(), piece.end());
    f[0] = uint8_t(f.size() >> 8);
    f[1] = uint8_t(f.size());
    return f;
}

// The first answer to a read: L at offset 12, the first piece from byte 16.
Bytes ReadAnswer(uint16_t length, const Bytes& piece, uint16_t flags = kDone)
{
    return HeaderFrame({32, 0, 0, flags, 0, length, 0}, piece);
}

// The answer with code 1031 that ends a write, confirming it or refusing it with a text.
Bytes MemoSet(uint16_t flags, const Bytes& payload = {}) { return HeaderFrame({1031, 0, 0, flags, 0, 0, 0}, payload); }

// kGoAhead and kAck share the same bytes: a four-byte frame with a zero word. The continuation
// request differs only by 0x20 in byte 2.
const Bytes kGoAhead{0x00, 0x04, 0x00, 0x00};
const Bytes kContinuation{0x00, 0x04, 0x20, 0x00};
const Bytes kAck{0x00, 0x04, 0x00, 0x00};

class MemoTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        // Serves NOTES with two rows, opens it, then stops the scripted peer, so each test answers
        // the client's frames on peerFd_ itself.
        Serve(
            {MakeTable("NOTES", {{"ID", kel::ColumnType::Int32, 9, 0, {}}, {"NOTES", kel::ColumnType::Memo, 10, 0, {}}},
                       2, [](int r, size_t c) {
                           kelsrv::Value v;
                           v.integer = r;
                           v.text = c == 1 ? "stored" : "";
                           return v;
                       })});
        ASSERT_TRUE(Use("KELNTX", "NOTES"));
        StopPeer();  // from here on each test plays the server itself
        area_ = Current();
        // Record 1 is current, matching the record number that the expected request frames carry.
        ASSERT_EQ(area_->recNo, 1);
        // Busy as under a method: a lost connection leaves it open (see Disconnect).
        ++area_->methodDepth;
    }
    void TearDown() override
    {
        // The peer thread must be joined before the area and the session are torn down beneath it.
        if (server_.joinable())
            server_.join();
        if (area_)
            --area_->methodDepth;
        Session().connected = 0;  // no server answers the close
        TableTest::TearDown();
    }

    // Plays the server on its own thread.
    void Peer(std::function<void()> play) { server_ = std::thread(std::move(play)); }
    void JoinPeer() { server_.join(); }

    // The frames of a write as they reach the peer, answering each with the go-ahead
    // while text remains, then with `final`.
    std::vector<Bytes> ServeWrite(size_t length, const Bytes& final)
    {
        // The first frame has 20 bytes before its text and each later frame 2, so got counts text
        // bytes only. For length 0 one frame is still read before the loop ends.
        std::vector<Bytes> frames;
        size_t got = 0;
        do {
            // No go-ahead comes before the first frame: the client sends that frame unprompted.
            if (!frames.empty())
                peer::Write(peerFd_, kGoAhead);
            auto f = peer::ReadFrame(peerFd_);
            if (!f)
                break;
            got += f->size() - (frames.empty() ? 20 : 2);
            frames.push_back(*f);
        } while (got < length);
        peer::Write(peerFd_, final);
        return frames;
    }

    // The area back in the session after a lost connection detached it.
    void Reattach()
    {
        // Puts the area back in slot 0 and clears the lost mark and the bof/eof flags, so the next
        // case can use the area again.
        kel::Session().areaTable[0] = area_;
        area_->areaState &= ~kel::kAreaStateLost;
        area_->area.bof = area_->area.eof = false;
    }
    kel::ColumnSlot& Memo() { return area_->columns[kMemoColumn]; }
    void Put(const Bytes& text) { ASSERT_EQ(kel::PutMemoValue(area_, kMemoColumn, AsString(text)), 0); }
    // Requires exactly one raised error, matching all four fields, with flags 0.
    void ExpectError(const char* subsystem, uint16_t subCode, const char* operation, const char* description)
    {
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subsystem, subsystem);
        EXPECT_EQ(errors_[0].subCode, subCode);
        EXPECT_EQ(errors_[0].operation, operation);
        EXPECT_EQ(errors_[0].description, description);
        EXPECT_EQ(errors_[0].flags, 0);
    }

    kel::ClientArea* area_ = nullptr;
    std::thread server_;
};

// The first frame carries up to 8170 text bytes (8190 minus 20), and each continuation up to 8188
// (8190 minus 2). For 65535 that is 8170 + 7·8188 = 65486, plus a last piece of 49. 8171 leaves
// one byte for a continuation, and 0 sends the first frame with no text. The last argument becomes
// flags 1 or 0.
TEST_F(MemoTest, WriteFramesByLength)
{
    struct Case {
        size_t length;
        bool last;
        std::vector<size_t> pieces;  // text bytes in the continuation frames
    };
    const Case cases[] = {
        {0, true, {}},
        {8170, false, {}},
        {8171, true, {1}},
        {65535, false, {8188, 8188, 8188, 8188, 8188, 8188, 8188, 49}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        errors_.clear();
        // Seeding by length gives each case its own text, so a piece taken from the wrong offset
        // would not match.
        const Bytes text = Text(c.length, uint8_t(c.length));
        Put(text);
        std::vector<Bytes> frames;
        Peer([&] { frames = ServeWrite(c.length, MemoSet(kDone)); });
        EXPECT_EQ(kel::WriteMemo(area_, kMemoColumn, c.last), 0);
        JoinPeer();
        const size_t first = std::min<size_t>(c.length, 8170);
        std::vector<Bytes> expected{
            WriteFirstFrame(c.last ? 1 : 0, uint16_t(c.length), Bytes(text.begin(), text.begin() + long(first)))};
        size_t at = first;
        for (size_t k : c.pieces) {
            expected.push_back(PieceFrame(Bytes(text.begin() + long(at), text.begin() + long(at + k))));
            at += k;
        }
        ASSERT_EQ(frames.size(), expected.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i], expected[i]) << "frame " << i;
            // Whatever the length, no frame may exceed 8190 bytes.
            EXPECT_LE(frames[i].size(), 8190u);
        }
        // After the final answer the client must send nothing more.
        EXPECT_FALSE(peer::Readable(peerFd_, 30));
        EXPECT_TRUE(errors_.empty());
        // The text and its marks stay for the caller.
        EXPECT_TRUE(Memo().flags & kel::ColumnFlags::Changed);
        EXPECT_EQ(Memo().value.memoLength, c.length);
    }
}

// 20000 bytes arrive as 8000 in the first answer, then as pieces of 8000 and 4000, each only after
// a four-byte continuation request.
TEST_F(MemoTest, ReadAsksForEachFurtherPieceAndKeepsTheText)
{
    const Bytes text = Text(20000, 3);
    Bytes request;
    std::vector<Bytes> continuations;
    Peer([&] {
        request = peer::ReadFrame(peerFd_).value_or(Bytes{});
        peer::Write(peerFd_, ReadAnswer(20000, Bytes(text.begin(), text.begin() + 8000)));
        for (auto [from, to] : {std::pair{8000, 16000}, std::pair{16000, 20000}}) {
            continuations.push_back(peer::ReadExactly(peerFd_, 4).value_or(Bytes{}));
            peer::Write(peerFd_, PieceFrame(Bytes(text.begin() + from, text.begin() + to)));
        }
    });
    const rt::Item v = FieldGet(2);
    JoinPeer();
    // The request carries code 32, client 7, the memo column and record 1, with no text.
    EXPECT_EQ(request, HeaderFrame({32, 7, 0, 0, kMemoColumn, 0, 0}, {1, 0, 0, 0}));
    EXPECT_EQ(continuations, (std::vector<Bytes>{kContinuation, kContinuation}));
    EXPECT_EQ(v.type(), rt::Type::Memo);
    EXPECT_EQ(v.asText(), AsString(text));
    EXPECT_TRUE(Memo().flags & kel::ColumnFlags::OwnsMemo);
    // The owned block ends with a NUL right after the 20000 text bytes.
    EXPECT_EQ(Memo().ref[20000], 0);
    // Read once per record: a second read sends nothing.
    EXPECT_EQ(FieldGet(2).asText(), AsString(text));
    EXPECT_FALSE(peer::Readable(peerFd_, 30));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(MemoTest, ShortTextsNeedNoContinuationAndEmptyOnesNoBlock)
{
    // Texts of 0, 1 and 8000 bytes all fit in the first answer, so no continuation is requested,
    // and the empty text gets no block at all.
    for (const Bytes& text : {Bytes{}, Text(1), Text(8000)}) {
        SCOPED_TRACE(text.size());
        // Freeing the text makes each pass read from the peer again instead of reusing the kept
        // text.
        kel::FreeMemoText(Memo());
        Peer([&] {
            peer::ReadFrame(peerFd_);
            peer::Write(peerFd_, ReadAnswer(uint16_t(text.size()), text));
        });
        EXPECT_EQ(FieldGet(2).asText(), AsString(text));
        JoinPeer();
        EXPECT_FALSE(peer::Readable(peerFd_, 30));
        EXPECT_EQ(Memo().ref == nullptr, text.empty());
        EXPECT_EQ(Memo().value.memoLength, text.size());
    }
    EXPECT_TRUE(errors_.empty());
}

// The answer is 16 header bytes plus 65519 text bytes, 65535 in all, sent in 8192-byte chunks.
// That makes eight chunks, the last one partial, and an acknowledgement after every chunk but the
// last gives 7. The remaining 16 bytes then come after one continuation request.
TEST_F(MemoTest, LongFirstAnswerIsAcknowledgedEvery8192Bytes)
{
    const Bytes text = Text(65535, 9);
    const Bytes answer = ReadAnswer(65535, Bytes(text.begin(), text.begin() + 65519));
    int acks = 0;
    Bytes continuation;
    Peer([&] {
        peer::ReadFrame(peerFd_);
        for (size_t at = 0; at < answer.size(); at += 8192) {
            const size_t end = std::min(answer.size(), at + 8192);
            peer::Write(peerFd_, Bytes(answer.begin() + long(at), answer.begin() + long(end)));
            // The 3000 ms wait keeps a missing acknowledgement from hanging the peer thread; only
            // a matching frame counts.
            if (end < answer.size() && peer::ReadExactly(peerFd_, 4, 3000) == kAck)
                ++acks;
        }
        continuation = peer::ReadExactly(peerFd_, 4).value_or(Bytes{});
        peer::Write(peerFd_, PieceFrame(Bytes(text.begin() + 65519, text.end())));
    });
    EXPECT_EQ(FieldGet(2).asText(), AsString(text));
    JoinPeer();
    EXPECT_EQ(acks, 7);
    EXPECT_EQ(continuation, kContinuation);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(MemoTest, PiecesAreTranslatedWhenTheColumnSaysSo)
{
    // Translating toward the server adds 1 to each byte and translating back subtracts 1, so the
    // lowercase text never wraps. With MemoTranslated set, the wire carries the shifted bytes and
    // the read turns them back; without it, the bytes pass unchanged.
    std::array<uint8_t, 256> toServer, toClient;
    for (int i = 0; i < 256; ++i) {
        toServer[size_t(i)] = uint8_t(i + 1);
        toClient[size_t(i)] = uint8_t(i - 1);
    }
    Session().codePages.toServerTable = toServer.data();
    Session().codePages.toClientTable = toClient.data();
    const Bytes text = Text(9000, 5);
    Bytes shifted = text;
    for (uint8_t& b : shifted)
        ++b;
    for (bool translated : {true, false}) {
        SCOPED_TRACE(translated);
        Memo().flags = uint16_t(translated ? Memo().flags | kel::ColumnFlags::MemoTranslated
                                           : Memo().flags & ~kel::ColumnFlags::MemoTranslated);
        const Bytes& wire = translated ? shifted : text;
        Put(text);
        std::vector<Bytes> frames;
        Peer([&] { frames = ServeWrite(text.size(), MemoSet(kDone)); });
        EXPECT_EQ(kel::WriteMemo(area_, kMemoColumn, true), 0);
        JoinPeer();
        ASSERT_EQ(frames.size(), 2u);
        // The 9000 bytes go out as 8170 in the first frame and 830 in a continuation.
        EXPECT_EQ(Bytes(frames[0].begin() + 20, frames[0].end()), Bytes(wire.begin(), wire.begin() + 8170));
        EXPECT_EQ(Bytes(frames[1].begin() + 2, frames[1].end()), Bytes(wire.begin() + 8170, wire.end()));
        EXPECT_EQ(Bytes(Memo().ref, Memo().ref + text.size()), text);  // the column's own text is kept

        kel::FreeMemoText(Memo());
        Peer([&] {
            peer::ReadFrame(peerFd_);
            // The read sends 5000 bytes in the first answer and 4000 after one continuation
            // request.
            peer::Write(peerFd_, ReadAnswer(9000, Bytes(wire.begin(), wire.begin() + 5000)));
            peer::ReadExactly(peerFd_, 4);
            peer::Write(peerFd_, PieceFrame(Bytes(wire.begin() + 5000, wire.end())));
        });
        EXPECT_EQ(FieldGet(2).asText(), AsString(text));
        JoinPeer();
    }
    EXPECT_TRUE(errors_.empty());
}

// Each case answers the read request and then every continuation request as scripted;
// the chain is refused without reading past the text or waiting for more.
TEST_F(MemoTest, BrokenReadChainsLoseTheConnection)
{
    struct Case {
        const char* name;
        Bytes answer;
        std::vector<Bytes> pieces;
    };
    // An announced 10 with 11 bytes sent; 4 bytes, then 7 where 6 are missing; 4 bytes, then empty
    // pieces that add nothing; 4 bytes, then the end of the stream. Each case loses the connection
    // and leaves no block.
    const Case cases[] = {
        {"first piece longer than announced", ReadAnswer(10, Text(11)), {}},
        {"continuation longer than missing", ReadAnswer(10, Text(4)), {PieceFrame(Text(7))}},
        {"empty continuation", ReadAnswer(10, Text(4)), {PieceFrame({}), PieceFrame({}), PieceFrame({})}},
        {"closed before the rest", ReadAnswer(10, Text(4)), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors_.clear();
        // Each case starts from a fresh connection, since the previous case lost it, and Reattach
        // puts the area back in the session.
        Reconnect();
        Reattach();
        kel::FreeMemoText(Memo());
        Peer([&] {
            peer::ReadFrame(peerFd_);
            peer::Write(peerFd_, c.answer);
            for (const Bytes& p : c.pieces) {
                if (!peer::ReadExactly(peerFd_, 4, 2000))
                    return;
                peer::Write(peerFd_, p);
            }
            // Shutting down the write side lets the client see the end of the stream instead of
            // waiting for more bytes.
            peer::ShutdownWrite(peerFd_);
        });
        rt::Item v;
        rt::db::Area* a = &area_->area;
        // The table's getValue is called directly so that its nonzero return on failure can be
        // checked.
        EXPECT_NE(a->table->getValue(a, 2, &v), 0);
        JoinPeer();
        ExpectError("NET", 1301, "ReadMemo", "Network connection lost  (Receive) ");
        EXPECT_EQ(Session().connected, 0);
        EXPECT_FALSE(Memo().flags & kel::ColumnFlags::OwnsMemo);
        EXPECT_EQ(Memo().ref, nullptr);
    }
}

TEST_F(MemoTest, NoMemoryLeavesNoBlockBehind)
{
    // A read whose block cannot be had keeps no text and reads again next time.
    Peer([&] {
        peer::ReadFrame(peerFd_);
        peer::Write(peerFd_, ReadAnswer(5, Text(5)));
    });
    rt::failAllocation(1);
    rt::Item v;
    rt::db::Area* a = &area_->area;
    EXPECT_NE(a->table->getValue(a, 2, &v), 0);
    JoinPeer();
    // The failed block is reported under the table's subsystem, not as a network error.
    ExpectError("KELNTX", 1252, "ReadMemo1", "Out of memory ");
    EXPECT_FALSE(Memo().flags & kel::ColumnFlags::OwnsMemo);
    EXPECT_EQ(Memo().ref, nullptr);
    // Unlike a broken chain, a failed allocation keeps the connection.
    EXPECT_EQ(Session().connected, 1);

    // A put whose block cannot be had frees the old text and leaves no pointer to it:
    // reading or writing the column then reports the missing text, and nothing is sent.
    errors_.clear();
    Put(Text(40));
    rt::failAllocation(1);
    // The old 40-byte text is freed before the new block fails, so ref ends null rather than
    // pointing at freed memory.
    EXPECT_NE(kel::PutMemoValue(area_, kMemoColumn, "a longer text"), 0);
    ExpectError("KELNTX", 1252, "PutValue", "Out of memory  (MEMO1) ");
    EXPECT_EQ(Memo().ref, nullptr);
    errors_.clear();
    EXPECT_NE(a->table->getValue(a, 2, &v), 0);
    ExpectError("KELNTX", 1252, "GetValue", "Out of memory ");
    errors_.clear();
    EXPECT_NE(kel::WriteMemo(area_, kMemoColumn, true), 0);
    ExpectError("KELNTX", 1252, "WriteMemo", "Out of memory ");
    // Neither the failed get nor the failed write sent anything to the peer.
    EXPECT_FALSE(peer::Readable(peerFd_, 30));
}

TEST_F(MemoTest, AWriteTheServerEndsEarlyIsNotComplete)
{
    struct Case {
        const char* name;
        Bytes instead;  // in place of the first go-ahead
        const char* subsystem;
        uint16_t subCode;
        const char* operation;
        const char* description;
        bool connected;
    };
    // The 9000-byte text needs a second frame, so the peer answers the first frame with something
    // other than a go-ahead. A MemoSet confirmation is a server error with "Unknown" and a MemoSet
    // refusal gives its own text, and both keep the connection. A different answer or a bare piece
    // frame loses the connection.
    const Case cases[] = {
        {"confirmed early", MemoSet(kDone), "KELNTX", 1401, "WriteMemo1", "Server Error (Unknown) ", true},
        {"refused early", MemoSet(0x0002, TextBytes("no room")), "KELNTX", 1401, "ChkRspErr", "Server Error (no room) ",
         true},
        {"another frame", AnswerFrame(kDone), "NET", 1301, "WriteMemo1", "Network connection lost  (Receive) ", false},
        {"a piece frame", PieceFrame(Text(4)), "NET", 1301, "WriteMemo1", "Network connection lost  (Receive) ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors_.clear();
        Reconnect();
        Reattach();
        Put(Text(9000));
        Peer([&] {
            peer::ReadFrame(peerFd_);
            peer::Write(peerFd_, c.instead);
        });
        EXPECT_NE(kel::WriteMemo(area_, kMemoColumn, true), 0);
        JoinPeer();
        ExpectError(c.subsystem, c.subCode, c.operation, c.description);
        EXPECT_EQ(Session().connected, c.connected ? 1 : 0);
    }
}

TEST_F(MemoTest, AFinalAnswerOtherThanMemoSetIsAnInternalError)
{
    // 100 bytes fit in the first frame, so ServeWrite sends only the final answer, which here is
    // not a MemoSet.
    Put(Text(100));
    Peer([&] { ServeWrite(100, AnswerFrame(kDone)); });
    EXPECT_NE(kel::WriteMemo(area_, kMemoColumn, false), 0);
    JoinPeer();
    ExpectError("KELNTX", 1255, "WriteMemo", "Internal error  (Not RSP_MEMO_SET) ");
    EXPECT_EQ(Session().connected, 1);
}

TEST_F(MemoTest, RefusedBeforeAnythingIsSent)
{
    // A text above the limit is refused by the put and the column stays as it was.
    Put(Text(10));
    // 65536 is one byte over the 65535 limit; the column keeps its 10 bytes.
    EXPECT_NE(kel::PutMemoValue(area_, kMemoColumn, std::string(65536, 'x')), 0);
    ExpectError("KELNTX", 1253, "PutValue", "Internal limit exceeded  (MEMO limited to 64K) ");
    EXPECT_EQ(Memo().value.memoLength, 10u);

    // A length above 65535 is never cut to 16 bits on the way out.
    errors_.clear();
    kel::FreeMemoText(Memo());
    // Setting 70000 by hand gets past the put's check. Cut to 16 bits it would become 4464 (70000
    // − 65536), so WriteMemo must refuse before sending.
    Memo().ref = static_cast<uint8_t*>(rt::allocate(70000));
    Memo().flags |= kel::ColumnFlags::OwnsMemo;
    Memo().value.memoLength = 70000;
    EXPECT_NE(kel::WriteMemo(area_, kMemoColumn, true), 0);
    ExpectError("KELNTX", 1253, "WriteMemo", "Internal limit exceeded  (MEMO limited to 64K) ");

    errors_.clear();
    kel::FreeMemoText(Memo());
    // Once the text is freed, there is nothing to write, and the write is refused as unchanged.
    EXPECT_NE(kel::WriteMemo(area_, kMemoColumn, true), 0);
    ExpectError("KELNTX", 1255, "WriteMemo", "Internal error  (Attempt to write unchanged MEMO field) ");

    errors_.clear();
    // While disconnected, both the write and the read are refused with an empty operation, and the
    // block pointer stays null.
    Session().connected = 0;
    Put(Text(10));
    EXPECT_NE(kel::WriteMemo(area_, kMemoColumn, true), 0);
    ExpectError("NET", 1302, "", "Not connected to Kelvaran ");
    errors_.clear();
    uint8_t* block = nullptr;
    EXPECT_NE(kel::ReadMemo(area_, kMemoColumn, &block), 0);
    ExpectError("NET", 1302, "", "Not connected to Kelvaran ");
    EXPECT_EQ(block, nullptr);
    EXPECT_FALSE(peer::Readable(peerFd_, 30));
}

// A refused read and a refused write under a handler that answers "default": the read
// builds no value and keeps the connection, the write fails and keeps its text changed.
TEST_F(MemoTest, ARefusedReadOrWriteUnderADefaultAnswerTakesNothing)
{
    // The handler records each error, marks it as able to default and answers default, so the
    // calls go on past the error.
    rt::setErrorHandler([this](rt::ErrorObject& e) {
        errors_.push_back(e);
        e.flags |= rt::kErrCanDefault;
        return rt::kAnswerDefault;
    });
    Memo().value.memoLength = 6;  // the length the record block announced
    Peer([&] {
        peer::ReadFrame(peerFd_);
        // A refusal (flags 0x0002) carrying "refused" instead of a piece; v must keep its earlier
        // "before".
        peer::Write(peerFd_, ReadAnswer(0, TextBytes("refused"), 0x0002));
    });
    rt::Item v = rt::Item::text("before");
    rt::db::Area* a = &area_->area;
    EXPECT_NE(a->table->getValue(a, 2, &v), 0);
    JoinPeer();
    ExpectError("KELNTX", 1401, "ChkRspErr", "Server Error (refused) ");
    EXPECT_FALSE(Memo().flags & kel::ColumnFlags::OwnsMemo);
    EXPECT_EQ(Memo().ref, nullptr);
    EXPECT_EQ(v.asText(), "before");
    EXPECT_EQ(Session().connected, 1);

    errors_.clear();
    Put(Text(100));
    // The text is refused only after it has all been sent, and the column stays marked as changed.
    Peer([&] { ServeWrite(100, MemoSet(0x0002, TextBytes("no room"))); });
    EXPECT_NE(kel::WriteMemo(area_, kMemoColumn, true), 0);
    JoinPeer();
    ExpectError("KELNTX", 1401, "ChkRspErr", "Server Error (no room) ");
    EXPECT_TRUE(Memo().flags & kel::ColumnFlags::Changed);
    EXPECT_EQ(Session().connected, 1);
}

}  // namespace
