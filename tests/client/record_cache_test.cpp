// The record cache: which skips go to the server, with which record counts and
// cursors, and which the cached records serve; the end and beginning of the data.
#include "client/cache/record_cache.h"
#include "client/exchange/exec_cmd.h"
#include "client/navigation/moves.h"
#include "client/navigation/position.h"
#include "client/records/record_codec.h"
#include "client/session/disconnect.h"
#include "platform/runtime/set.h"
#include "table_fixture.h"
#include "wire/codes.h"

using namespace clienttest;

namespace {

class RecordCache : public TableTest {
protected:
    // The skips among the requests after the first `after`: (call, count, cursor).
    struct SentSkip {
        int call;
        uint16_t count;
        uint16_t cursor;
        bool operator==(const SentSkip&) const = default;
    };

    std::vector<SentSkip> SkipSeven(int32_t n, std::vector<int32_t>& seen)
    {
        std::vector<SentSkip> sent;
        for (int call = 1; call <= 7; ++call) {
            const size_t before = RequestCount();
            SkipBy(n);
            seen.push_back(int32_t(FieldGet(1).asLong()));
            const auto rq = Requests();
            if (rq.size() > before) {
                EXPECT_EQ(Word(rq.back(), 2), kel::REQ_SKIP);
                EXPECT_EQ(int32_t(Word(rq.back(), 16) | (Word(rq.back(), 18) << 16)), n);
                sent.push_back({call, Word(rq.back(), 14), Word(rq.back(), 20)});
            }
        }
        return sent;
    }
};

TEST_F(RecordCache, ForwardSkipsReadAheadTwoThreeAndFive)
{
    Serve({Numbers(20)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    EXPECT_EQ(Word(Requests()[1], 14), 1);  // go-top asks for one record
    std::vector<int32_t> seen;
    const auto sent = SkipSeven(1, seen);
    EXPECT_EQ(sent, (std::vector<SentSkip>{{1, 2, 0}, {3, 3, 1}, {6, 5, 2}}));
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(RecordCache, BackwardSkipsFromTheBottomReadAheadOneTwoThreeAndFive)
{
    Serve({Numbers(20)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    rt::db::Area* a = rt::db::currentArea();
    ASSERT_EQ(a->table->goBottom(a), 0);
    EXPECT_EQ(FieldGet(1).asLong(), 20);
    std::vector<int32_t> seen;
    const auto sent = SkipSeven(-1, seen);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ((std::vector<int>{sent[0].call, sent[1].call, sent[2].call, sent[3].call}),
              (std::vector<int>{1, 2, 4, 7}));
    EXPECT_EQ((std::vector<int>{sent[0].count, sent[1].count, sent[2].count, sent[3].count}),
              (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(seen, (std::vector<int32_t>{19, 18, 17, 16, 15, 14, 13}));
}

TEST_F(RecordCache, ATurnIsReadAgainAndSkipZeroAlwaysAsks)
{
    Serve({Numbers(20)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    SkipBy(1);
    SkipBy(1);  // served: records 2 and 3 came together
    const size_t before = RequestCount();
    SkipBy(-1);
    ASSERT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(Word(Requests().back(), 14), 1);
    EXPECT_EQ(FieldGet(1).asLong(), 2);
    SkipBy(0);
    ASSERT_EQ(RequestCount(), before + 2);
    EXPECT_EQ(FieldGet(1).asLong(), 2);
}

TEST_F(RecordCache, TheEndOfDataSlotLiesBehindAFullBatch)
{
    Serve({Numbers(11)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    std::vector<int32_t> seen;
    SkipSeven(1, seen);  // the sixth call fetches records 7 to 11, a full cache, and the end
    rt::db::Area* a = rt::db::currentArea();
    const size_t before = RequestCount();
    for (int32_t expected : {9, 10, 11}) {
        SkipBy(1);
        EXPECT_EQ(FieldGet(1).asLong(), expected);
        EXPECT_FALSE(a->eof);
    }
    SkipBy(1);
    EXPECT_TRUE(a->eof);
    SkipBy(1);  // stays at the end of data
    EXPECT_TRUE(a->eof);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(kel::AsClient(a)->recNo, 12);
    EXPECT_EQ(kel::AsClient(a)->lastRecNo, 11);
}

TEST_F(RecordCache, AnEmptyTableStandsAtTheEndAndAtTheBeginningAfterEveryMove)
{
    Serve({Numbers(0)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    rt::db::Area* a = rt::db::currentArea();
    const std::pair<const char*, std::function<void()>> moves[] = {
        {"open", [] {}},
        {"skip -1", [this] { SkipBy(-1); }},
        {"skip 1", [this] { SkipBy(1); }},
        {"skip 1 again", [this] { SkipBy(1); }},
        {"skip -3", [this] { SkipBy(-3); }},
        {"skip 0", [this] { SkipBy(0); }},
        {"go bottom", [a] { a->table->goBottom(a); }},
        {"skip -1 from the bottom", [this] { SkipBy(-1); }},
        {"go to 1", [a] { a->table->go(a, 1); }},
        {"go top", [a] { a->table->goTop(a); }},
    };
    for (const auto& [what, move] : moves) {
        SCOPED_TRACE(what);
        move();
        EXPECT_TRUE(a->eof);
        EXPECT_TRUE(a->bof);
        EXPECT_EQ(kel::AsClient(a)->atPhantom, 1);
        EXPECT_EQ(kel::AsClient(a)->recNo, 1);
    }
    EXPECT_TRUE(errors_.empty());
}

// A batch that holds every record reaches both ends; the end of data behind it is not
// the beginning.
TEST_F(RecordCache, TheEndBehindABatchOfEveryRecordIsNotTheBeginning)
{
    Serve({Numbers(1)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    rt::db::Area* a = rt::db::currentArea();
    const std::pair<const char*, std::function<void()>> moves[] = {
        {"go top", [a] { a->table->goTop(a); }},
        {"go bottom", [a] { a->table->goBottom(a); }},
        {"go to 1", [a] { a->table->go(a, 1); }},
    };
    for (const auto& [what, move] : moves) {
        SCOPED_TRACE(what);
        move();
        ASSERT_FALSE(a->eof);
        SkipBy(1);
        EXPECT_TRUE(a->eof);
        EXPECT_FALSE(a->bof);
        EXPECT_EQ(kel::AsClient(a)->recNo, 2);
        SkipBy(1);
        EXPECT_TRUE(a->eof);
        EXPECT_FALSE(a->bof);
    }
    EXPECT_TRUE(errors_.empty());
}

void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, uint16_t(v));
    Put16(b, at + 2, uint16_t(v >> 16));
}

// A block of one int32 column in the long form.
Bytes Block(int32_t recNo, int32_t value)
{
    Bytes b(16, 0);
    Put32(b, 0, uint32_t(recNo));
    Put16(b, 4, 1);
    Put16(b, 6, 16);
    b[10] = 2;
    Put32(b, 12, uint32_t(value));
    return b;
}

// An answer value at the bottom of the i32 range: the highest record number known before
// it stays at the range's end instead of overflowing, whichever answer form gives it.
TEST_F(RecordCache, AnswerValuesAtTheEndOfTheRangeDoNotOverflow)
{
    struct Case {
        const char* what;
        uint16_t code, flags;
    } cases[] = {
        {"end-of-data code and flag", kel::RSP_END_OF_DATA, 0x0001 | 0x0008},
        {"end-of-data flag", 0, 0x0001 | 0x0008},
        {"beginning flag on an empty cache", 0, 0x0001 | 0x0004},
    };
    Serve({Numbers(3)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script_ = [c](const kelsrv::Request& rq) -> std::optional<Bytes> {
            if (rq.header.requestCode != kel::REQ_GO_TOP)
                return std::nullopt;
            return HeaderFrame({c.code, 0, 0, c.flags, 0, 4, 0}, U32(0x80000000u));
        };
        ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
        kel::ClientArea* a = Current();
        EXPECT_EQ(a->lastRecNo, INT32_MIN);
        EXPECT_EQ(a->recNo, INT32_MIN + 1);
        EXPECT_EQ(a->atPhantom, 1);
        rt::callByName("DBCLOSEAREA");
    }
    EXPECT_TRUE(errors_.empty());
}

// A record number at the top of the i32 range from an append answer, and a record count
// there: the record an exclusive append begins after it stays at the range's end.
TEST_F(RecordCache, ARecordNumberAtTheTopOfTheRangeDoesNotOverflow)
{
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == kel::REQ_APPEND)
            return HeaderFrame({0, 0, 0, 0x0001 | 0x0100, 0, 0, 0}, U32(INT32_MAX));
        if (rq.header.requestCode == kel::REQ_REC_COUNT)
            return HeaderFrame({0, 0, 0, 0x0001, 0, 0, 0}, U32(INT32_MAX));
        return std::nullopt;
    };
    Serve({Numbers(3)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    rt::db::Area* a = rt::db::currentArea();
    ASSERT_EQ(a->table->append(a, true), 0);
    EXPECT_EQ(Current()->lastRecNo, INT32_MAX);
    rt::callByName("DBCLOSEAREA");
    ASSERT_TRUE(Use("KELNTX", "NUMBERS", false));
    a = rt::db::currentArea();
    ASSERT_EQ(a->table->append(a, false), 0);
    EXPECT_EQ(kel::CurrentRecNo(a), INT32_MAX);
    int32_t count = 0;
    ASSERT_EQ(a->table->reccount(a, &count), 0);
    EXPECT_EQ(count, INT32_MAX);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(RecordCache, ABackwardBatchEndingAtTheEndDoesNotGiveEofOnASkipBack)
{
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode != kel::REQ_GO_BOTTOM)
            return std::nullopt;
        Bytes payload{11, 0, 0, 0};  // the end-of-data position: record 11
        for (int32_t r : {10, 9, 8}) {
            const Bytes b = Block(r, r);
            payload.insert(payload.end(), b.begin(), b.end());
        }
        return HeaderFrame({0, 0, 0, 0x0001 | 0x0008, 0, 4, 3}, payload);
    };
    Serve({Numbers(10)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    rt::db::Area* a = rt::db::currentArea();
    a->table->goBottom(a);
    EXPECT_FALSE(a->eof);
    EXPECT_EQ(kel::AsClient(a)->recNo, 10);
    const size_t before = RequestCount();
    SkipBy(-1);
    EXPECT_FALSE(a->eof);
    EXPECT_EQ(kel::AsClient(a)->recNo, 9);
    SkipBy(-1);
    EXPECT_FALSE(a->eof);
    EXPECT_EQ(kel::AsClient(a)->recNo, 8);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_TRUE(errors_.empty());
}

// A go-bottom answered backward with records 10, 9 and 8 that reach the end of the data
// (flags 0x0001 | 0x0008, value 11): the records take slots 0 to 2 as the server sent them
// and the end-of-data slot comes last, so the cursor names the same record on both sides.
// The skips that go to the server are checked by their frames only.
TEST_F(RecordCache, ABackwardBatchAtTheEndKeepsItsEndSlotLastAndSendsTheServersCursor)
{
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == kel::REQ_KEY_NO)
            return HeaderFrame({58, 0, 0, 0x0001, 0, 0, 0}, Bytes{3, 0, 0, 0});
        if (rq.header.requestCode != kel::REQ_GO_BOTTOM)
            return std::nullopt;
        Bytes payload{11, 0, 0, 0};
        for (int32_t r : {10, 9, 8}) {
            const Bytes b = Block(r, r);
            payload.insert(payload.end(), b.begin(), b.end());
        }
        return HeaderFrame({8, 0, 0, 0x0001 | 0x0008, 0, 4, 3}, payload);
    };
    Serve({Numbers(10)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    rt::db::Area* a = rt::db::currentArea();
    const uint8_t id0 = uint8_t(kel::Session().clientId), id1 = uint8_t(kel::Session().clientId >> 8);

    // Back to record 8 (slot 2) from the cache; KeyNo names slot 2.
    ASSERT_EQ(a->table->goBottom(a), 0);
    const size_t before = RequestCount();
    SkipBy(-1);
    SkipBy(-1);
    EXPECT_EQ(kel::AsClient(a)->recNo, 8);
    EXPECT_FALSE(a->eof);
    EXPECT_EQ(RequestCount(), before);
    ASSERT_EQ(kel::KeyNo(a, 0, 0), 3);
    EXPECT_EQ(Requests().back(), (Bytes{0, 18, 58, 0, id0, id1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}));

    // The next skip back would meet the end-of-data slot: it goes to the server from
    // slot 2, asking for two records (the third skip of a backward run).
    SkipBy(-1);
    ASSERT_EQ(RequestCount(), before + 2);
    EXPECT_EQ(Requests().back(),
              (Bytes{0, 22, 10, 0, id0, id1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0}));

    // Forward from slot 0 of the backward batch: the end-of-data slot, without a request;
    // a skip back from it asks the server from slot 3, the end of data in its batch.
    ASSERT_EQ(a->table->goBottom(a), 0);
    const size_t atBottom = RequestCount();
    SkipBy(1);
    EXPECT_TRUE(a->eof);
    EXPECT_EQ(kel::AsClient(a)->recNo, 11);
    EXPECT_EQ(kel::AsClient(a)->cacheCursor, 3);
    EXPECT_EQ(RequestCount(), atBottom);
    SkipBy(-1);
    ASSERT_EQ(RequestCount(), atBottom + 1);
    EXPECT_EQ(Requests().back(),
              (Bytes{0, 22, 10, 0, id0, id1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0}));
    EXPECT_TRUE(errors_.empty());
}

// Records 10, 9 and 8 held backward up to the end of the data (flags 0x0001 | 0x0008,
// value 11), as a go-bottom or a skip back from the end of data brings them: a skip
// forward from record 10 reaches the end-of-data slot, and every further forward skip
// stays there without a request.
TEST_F(RecordCache, ForwardSkipsFromTheEndOfABackwardBatchStayAtTheEnd)
{
    const auto batch = [](uint16_t code) {
        Bytes payload{11, 0, 0, 0};
        for (int32_t r : {10, 9, 8}) {
            const Bytes b = Block(r, r);
            payload.insert(payload.end(), b.begin(), b.end());
        }
        return HeaderFrame({code, 0, 0, 0x0001 | 0x0008, 0, 4, 3}, payload);
    };
    script_ = [batch](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == kel::REQ_GO_BOTTOM)
            return batch(kel::REQ_GO_BOTTOM);
        const bool skipBack = rq.header.requestCode == kel::REQ_SKIP && int8_t(rq.frame[19]) < 0;
        return skipBack ? std::optional<Bytes>(batch(kel::RSP_SKIP_DONE)) : std::nullopt;
    };
    Serve({Numbers(10)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    rt::db::Area* a = rt::db::currentArea();
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"go bottom", [a] { a->table->goBottom(a); }},
        {"skip back from the end of data",
         [a, this] {
             a->table->go(a, 11);
             SkipBy(-1);
         }},
    };
    for (const auto& [what, reach] : ways) {
        SCOPED_TRACE(what);
        reach();
        ASSERT_EQ(kel::AsClient(a)->recNo, 10);
        const size_t before = RequestCount();
        for (int i = 0; i < 3; ++i) {
            SkipBy(1);
            EXPECT_TRUE(a->eof);
            EXPECT_FALSE(a->bof);
            EXPECT_EQ(kel::AsClient(a)->recNo, 11);
        }
        EXPECT_EQ(RequestCount(), before);
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_F(RecordCache, AnAnswerWithMoreBlocksThanSlotsIsRefused)
{
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode != kel::REQ_GO_TOP)
            return std::nullopt;
        Bytes payload{7, 0, 0, 0};
        for (int32_t r = 1; r <= 6; ++r) {
            const Bytes b = Block(r, r);
            payload.insert(payload.end(), b.begin(), b.end());
        }
        return HeaderFrame({0, 0, 0, 0x0001 | 0x0008, 0, 4, 6}, payload);
    };
    Serve({Numbers(6)});
    EXPECT_FALSE(Use("KELNTX", "NUMBERS"));
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1255);
}

// A seek that finds nothing answers with the end of data alone: the area stands on the
// end-of-data position, not found, whatever record it stood on before.
TEST_F(RecordCache, ASeekMissLandsOnTheEndOfData)
{
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode != kel::REQ_SEEK)
            return std::nullopt;
        return HeaderFrame({0, 0, 0, 0x0001 | 0x0008, 0, 4, 0}, Bytes{4, 0, 0, 0});
    };
    Serve({Numbers(3)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    rt::db::Area* a = rt::db::currentArea();
    kel::ClientArea* c = kel::AsClient(a);
    a->found = true;
    kel::PutRequestArgs(0, 0, 0, 0);
    ASSERT_EQ(kel::ExecCmd(kel::REQ_SEEK, 0, uint16_t(kel::kHeaderSize)), 0);
    ASSERT_EQ(kel::DecodeRecord(c), 0);
    EXPECT_TRUE(a->eof);
    EXPECT_FALSE(a->bof);
    EXPECT_FALSE(a->found);
    EXPECT_EQ(c->atPhantom, 1);
    EXPECT_EQ(c->lastMoveCode, 0);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(RecordCache, SetDeletedChangeKeepsTheCursorForTheNextSkip)
{
    Serve({Numbers(20)});
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    SkipBy(1);
    SkipBy(1);  // cursor 1 of the batch of records 2 and 3
    ASSERT_EQ(kel::SetDeletedMode(1), 0);
    EXPECT_EQ(Current()->cacheCount, 0);
    EXPECT_EQ(Current()->savedCursor, 1);
    rt::setSet(rt::Set::Deleted, rt::Item::logical(true));
    SkipBy(1);
    const Bytes skip = Requests().back();
    EXPECT_EQ(Word(skip, 2), kel::REQ_SKIP);
    EXPECT_EQ(Word(skip, 20), 1);
    EXPECT_EQ(FieldGet(1).asLong(), 4);
    rt::resetSets();
}

}  // namespace
