// Moves and record updates against the stand-in server's table answers: the frames
// they send, byte by byte, and the state they leave.
#include "client/drivers/client_area.h"
#include "client/navigation/moves.h"
#include "client/navigation/position.h"
#include "client/session/session_state.h"
#include "platform/runtime/error.h"
#include "platform/runtime/set.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace clienttest {
namespace {

using namespace kel;
using rt::Item;

// A request frame as the peer receives it: big-endian length, code, client id, area
// index 0, then the header words and payload given.
Bytes Frame(uint16_t code, uint16_t flags, uint16_t a10, uint16_t a12, uint16_t a14, const Bytes& payload)
{
    const uint16_t length = uint16_t(16 + payload.size());
    Bytes f = Cat({{uint8_t(length >> 8), uint8_t(length)},
                   U16(code),
                   U16(kel::Session().clientId),
                   U16(0),
                   U16(flags),
                   U16(a10),
                   U16(a12),
                   U16(a14),
                   payload});
    return f;
}

class NavigationTest : public TableTest {
protected:
    void OpenNumbers(int records, bool shared = true)
    {
        Serve({Numbers(records)});
        ASSERT_TRUE(Use("KELNTX", "NUMBERS", shared));
        area_ = rt::db::currentArea();
        errors_.clear();
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e);
            return rt::kAnswerBreak;
        });
    }
    Bytes Last() { return Requests().back(); }
    int32_t RecNo() { return kel::CurrentRecNo(area_); }
    int32_t N()
    {
        Item v = FieldGet(1);
        return int32_t(v.asLong());
    }

    rt::db::Area* area_ = nullptr;
    std::vector<rt::ErrorObject> errors_;
};

TEST_F(NavigationTest, ChangeRidesOnTheGoToThatFollows)
{
    OpenNumbers(20);
    Item v = Item::integer(300);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    const size_t before = RequestCount();
    ASSERT_EQ(area_->table->go(area_, 3), 0);
    ASSERT_EQ(RequestCount(), before + 1);
    // go-to 3 with argument 10 = 1, argument 12 = 4; the change part behind the payload:
    // no key columns, then the block of record 1: one column, code 1, i16 300.
    const Bytes block = Cat({U32(1), U16(1), U16(14), U16(0), U16(0x0001), U16(300)});
    const Bytes f = Last();
    EXPECT_EQ(f, Frame(REQ_GO_TO, 0, 1, 4, Word(f, 14), Cat({U32(3), U16(0), block})));
    EXPECT_EQ(RecNo(), 3);
    ASSERT_EQ(area_->table->go(area_, 1), 0);
    EXPECT_EQ(N(), 300);
    EXPECT_EQ(Word(Last(), 10), 0);  // a cold area's move carries no change part
}

// A change another area of the table commits empties the records this area read ahead:
// its next skip goes to the server from the cursor it stood on, and brings the change.
TEST_F(NavigationTest, AnotherAreasCommitSendsTheNextSkipFromTheKeptCursor)
{
    OpenNumbers(20);
    ASSERT_EQ(area_->table->skip(area_, 1), 0);  // records 2 and 3, on slot 0
    ASSERT_EQ(RecNo(), 2);
    rt::db::Area* reader = area_;
    ASSERT_TRUE(Use("KELNTX", "NUMBERS", true, "WRITER"));
    rt::db::Area* writer = rt::db::currentArea();
    Item v = Item::integer(300);
    ASSERT_EQ(writer->table->go(writer, 3), 0);
    ASSERT_EQ(writer->table->putValue(writer, 1, &v), 0);
    ASSERT_EQ(writer->table->flush(writer), 0);
    const size_t before = RequestCount();
    ASSERT_EQ(reader->table->skip(reader, 1), 0);
    ASSERT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(Last(), Frame(REQ_SKIP, 0, 0, 0, 1, Cat({U32(1), U16(0)})));
    rt::db::selectArea(reader->areaNo);
    EXPECT_EQ(RecNo(), 3);
    EXPECT_EQ(N(), 300);
}

TEST_F(NavigationTest, DeleteThenGoTopSendsTheMarkWithEveryColumnUnchanged)
{
    OpenNumbers(5);
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    ASSERT_EQ(area_->table->deleterec(area_), 0);
    ASSERT_EQ(area_->table->goTop(area_), 0);
    const Bytes f = Last();
    EXPECT_EQ(Word(f, 2), REQ_GO_TOP);
    EXPECT_EQ(Word(f, 8), 0);
    EXPECT_EQ(Word(f, 10), 1);
    EXPECT_EQ(Word(f, 12), 0);
    EXPECT_EQ(Bytes(f.begin() + 16, f.end()), Cat({U16(0), U32(2), U16(1), U16(12), U16(0x0001), U16(0x0003)}));
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    bool deleted = false;
    area_->table->deleted(area_, &deleted);
    EXPECT_TRUE(deleted);
}

TEST_F(NavigationTest, SkipSendsCountAndCursorAndRecCountAsksUnlessTheAreaKnowsTheCount)
{
    OpenNumbers(30);
    ASSERT_EQ(area_->table->skip(area_, -1), 0);  // from the first record: BOF, from the server
    bool bof = false;
    area_->table->bof(area_, &bof);
    EXPECT_TRUE(bof);
    ASSERT_EQ(area_->table->goBottom(area_), 0);
    ASSERT_EQ(area_->table->skip(area_, -3), 0);
    EXPECT_EQ(RecNo(), 27);
    int32_t count = 0;
    for (int i = 0; i < 2; ++i) {  // a shared area asks every time
        const size_t before = RequestCount();
        ASSERT_EQ(area_->table->reccount(area_, &count), 0);
        EXPECT_EQ(count, 30);
        ASSERT_EQ(RequestCount(), before + 1);
        EXPECT_EQ(Last(), Frame(REQ_REC_COUNT, 0, 0, 0, 0, {}));
    }
    rt::db::closeAllAreas();

    // An exclusive area told the count by the end of data answers without a request.
    ASSERT_TRUE(Use("KELNTX", "NUMBERS", false));
    area_ = rt::db::currentArea();
    ASSERT_EQ(area_->table->goBottom(area_), 0);
    ASSERT_EQ(area_->table->skip(area_, 1), 0);
    const size_t exclusive = RequestCount();
    ASSERT_EQ(area_->table->reccount(area_, &count), 0);
    EXPECT_EQ(count, 30);
    EXPECT_EQ(RequestCount(), exclusive);
}

// A count answer that ends at its header carries no count: the area takes none, neither 0
// nor the count an earlier answer left in the receive buffer, and reports the answer.
TEST_F(NavigationTest, ACountAnswerWithoutItsCountIsNotReadPastItsFrame)
{
    OpenNumbers(30);
    int32_t count = 0;
    ASSERT_EQ(area_->table->reccount(area_, &count), 0);
    ASSERT_EQ(count, 30);
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode != REQ_REC_COUNT)
            return std::nullopt;
        return AnswerFrame(ResponseFlags::Done, {}, 0, REQ_REC_COUNT);
    };
    EXPECT_NE(area_->table->reccount(area_, &count), 0);
    EXPECT_EQ(count, 30);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1254);
    EXPECT_EQ(errors_[0].description, "General error  (Communication error) ");
}

// Nothing has told an exclusive area its count when it stands on its first record: it
// asks once, and the appended record takes the number after the count. Going to record
// 1 then sends the new record with the move and lands on record 1, which keeps its value.
TEST_F(NavigationTest, AnExclusiveAreaAsksForItsCountOnceAndAppendsBehindIt)
{
    OpenNumbers(10, false);
    const size_t opened = RequestCount();
    int32_t count = 0;
    ASSERT_EQ(area_->table->reccount(area_, &count), 0);
    EXPECT_EQ(count, 10);
    ASSERT_EQ(RequestCount(), opened + 1);
    EXPECT_EQ(Last(), Frame(REQ_REC_COUNT, 0, 0, 0, 0, {}));
    ASSERT_EQ(area_->table->append(area_, false), 0);
    EXPECT_EQ(RecNo(), 11);
    ASSERT_EQ(area_->table->reccount(area_, &count), 0);
    EXPECT_EQ(count, 11);
    EXPECT_EQ(RequestCount(), opened + 1);

    Item v = Item::integer(99);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    ASSERT_EQ(area_->table->go(area_, 1), 0);
    ASSERT_EQ(RequestCount(), opened + 2);
    // The block head carries recNo, the record the append left; flags 0x0002: new record.
    const Bytes block = Cat({U32(1), U16(1), U16(14), U16(0x0002), U16(0x0001), U16(99)});
    const Bytes f = Last();
    EXPECT_EQ(f, Frame(REQ_GO_TO, 0, 1, 4, Word(f, 14), Cat({U32(1), U16(0), block})));
    EXPECT_EQ(RecNo(), 1);
    EXPECT_EQ(N(), 1);
    ASSERT_EQ(area_->table->go(area_, 11), 0);
    EXPECT_EQ(N(), 99);
    ASSERT_EQ(area_->table->reccount(area_, &count), 0);
    EXPECT_EQ(count, 11);
    EXPECT_EQ(RequestCount(), opened + 3);
    EXPECT_TRUE(errors_.empty());
}

// A refused append leaves the area on record 5 in the middle of its cached batch of
// records 4 to 6; the next skip is served from that batch.
TEST_F(NavigationTest, ARefusedAppendKeepsThePlaceInTheCachedRecords)
{
    OpenNumbers(20);
    for (int i = 0; i < 4; ++i)
        SkipBy(1);
    ASSERT_EQ(RecNo(), 5);
    std::shared_ptr<kelsrv::StoredTable> other;
    ASSERT_EQ(catalogue_->Open("", "NUMBERS", kelsrv::OpenMode::Shared, other), kelsrv::OpenResult::Opened);
    constexpr kelsrv::LockOwner kOther = 0x7777;
    {
        std::lock_guard lock(other->mutex);
        ASSERT_TRUE(other->locks.LockFile(kOther));
    }
    ASSERT_EQ(area_->table->append(area_, false), 0);
    EXPECT_EQ(Last(), Frame(REQ_APPEND, 0, 0, 0, Word(Last(), 14), Cat({U32(0), U16(0)})));
    EXPECT_TRUE(rt::db::netErr());
    EXPECT_EQ(RecNo(), 5);
    const size_t before = RequestCount();
    SkipBy(1);
    EXPECT_EQ(RecNo(), 6);
    EXPECT_EQ(N(), 6);
    EXPECT_EQ(RequestCount(), before);
    {
        std::lock_guard lock(other->mutex);
        other->locks.ReleaseAll(kOther);
    }
    catalogue_->Close(other, kelsrv::OpenMode::Shared);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(NavigationTest, SharedAppendWithReleaseIsMadeByTheServer)
{
    OpenNumbers(4);
    ASSERT_EQ(area_->table->append(area_, true), 0);
    EXPECT_EQ(Last(), Frame(REQ_APPEND, 0, 0, 0, Word(Last(), 14), Cat({U32(0), U16(1)})));
    EXPECT_EQ(RecNo(), 5);
    EXPECT_FALSE(rt::db::netErr());
    Item v = Item::integer(55);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    ASSERT_EQ(area_->table->goTop(area_), 0);
    ASSERT_EQ(area_->table->goBottom(area_), 0);
    EXPECT_EQ(RecNo(), 5);
    EXPECT_EQ(N(), 55);
}

TEST_F(NavigationTest, ExclusiveAppendTravelsWithTheNextFlushAndTakesItsNumber)
{
    OpenNumbers(4, false);
    ASSERT_EQ(area_->table->goBottom(area_), 0);
    ASSERT_EQ(area_->table->skip(area_, 1), 0);  // end of data: lastRecNo 4
    const size_t before = RequestCount();
    ASSERT_EQ(area_->table->append(area_, false), 0);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(RecNo(), 5);
    Item v = Item::integer(9);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    ASSERT_EQ(area_->table->flush(area_), 0);
    const Bytes f = Last();
    EXPECT_EQ(Word(f, 2), REQ_UPDATE_RECORD);
    EXPECT_EQ(Word(f, 8), 0);
    EXPECT_EQ(Bytes(f.begin() + 16, f.end()), Cat({U16(0), U32(5), U16(1), U16(14), U16(0x0002), U16(0x0001), U16(9)}));
    EXPECT_EQ(RecNo(), 5);
    // The update of an older record leaves the last record number where it is.
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    v = Item::integer(20);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    ASSERT_EQ(area_->table->flush(area_), 0);
    EXPECT_EQ(kel::AsClient(area_)->lastRecNo, 5);
    int32_t count = 0;
    area_->table->reccount(area_, &count);
    EXPECT_EQ(count, 5);
}

// The server refuses the change riding on a move: the move fails with the error, the change
// is dropped and record 1 read again as the server holds it (a go-to without a change
// part), and no later flush sends the change.
TEST_F(NavigationTest, AChangeTheServerRefusesIsDroppedAndTheRecordReadAgain)
{
    OpenNumbers(6);
    Item v = Item::integer(77);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_GO_TO && rq.header.param1 == 1)
            return AnswerFrame(0x0002, {'n', 'o', 0}, 0, 1001);
        return std::nullopt;
    };
    const size_t before = RequestCount();
    EXPECT_NE(area_->table->go(area_, 4), 0);
    EXPECT_EQ(errors_.size(), 1u);
    EXPECT_FALSE(AsClient(area_)->areaFlags & kAreaFlagHot);
    const auto sent = Requests();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(Word(sent[before], 10), 1);
    EXPECT_EQ(sent[before + 1], Frame(REQ_GO_TO, 0, 0, 0, Word(sent[before + 1], 14), U32(1)));
    EXPECT_EQ(RecNo(), 1);
    EXPECT_EQ(N(), 1);
    script_ = nullptr;
    ASSERT_EQ(area_->table->flush(area_), 0);
    EXPECT_EQ(RequestCount(), before + 2);
    ASSERT_EQ(area_->table->go(area_, 4), 0);
    EXPECT_EQ(Word(Last(), 10), 0);
    ASSERT_EQ(area_->table->go(area_, 1), 0);
    EXPECT_EQ(N(), 1);
    EXPECT_EQ(errors_.size(), 1u);
}

// A change count the encoder refuses (made here by hand) stops the flush before anything
// is sent: the move fails with the error, and the record stays hot and new, every mark
// kept, until a flush can send it.
TEST_F(NavigationTest, AnEncodingErrorSendsNothingAndKeepsTheNewRecordForTheNextFlush)
{
    OpenNumbers(10, false);
    ASSERT_EQ(area_->table->append(area_, false), 0);
    Item v = Item::integer(42);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    ClientArea* c = AsClient(area_);
    ++c->chFlds;
    const size_t before = RequestCount();
    EXPECT_NE(area_->table->go(area_, 3), 0);
    EXPECT_EQ(RequestCount(), before);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1255);
    EXPECT_EQ(errors_[0].operation, "EncodeChanges");
    EXPECT_TRUE(c->areaFlags & kAreaFlagHot);
    EXPECT_EQ(c->appendPending, 1);
    EXPECT_EQ(c->chFlds, 2);
    EXPECT_TRUE(c->columns[0].flags & ColumnFlags::Changed);
    EXPECT_EQ(RecNo(), 11);

    --c->chFlds;
    ASSERT_EQ(area_->table->go(area_, 3), 0);
    const Bytes block = Cat({U32(1), U16(1), U16(14), U16(0x0002), U16(0x0001), U16(42)});
    const Bytes f = Last();
    EXPECT_EQ(f, Frame(REQ_GO_TO, 0, 1, 4, Word(f, 14), Cat({U32(3), U16(0), block})));
    EXPECT_EQ(N(), 3);
    ASSERT_EQ(area_->table->go(area_, 11), 0);
    EXPECT_EQ(N(), 42);
    EXPECT_EQ(errors_.size(), 1u);
}

// The server takes the new record riding on a move, but its answer holds a block the
// client cannot read: the move fails and the changes stay. The next flush sends them as
// an update of the new record 11, not of record 1 that the append left.
TEST_F(NavigationTest, AMoveAnswerUnreadAfterTheServerTookTheNewRecordUpdatesThatRecordNext)
{
    OpenNumbers(10, false);
    ASSERT_EQ(area_->table->append(area_, false), 0);
    Item v = Item::integer(99);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_GO_TO)  // done, one block announced, none there
            return HeaderFrame({REQ_GO_TO, 0, 0, ResponseFlags::Done, 0, 4, 1}, U32(11));
        if (rq.header.requestCode == REQ_UPDATE_RECORD)
            return AnswerFrame(ResponseFlags::Done, {}, 0, REQ_UPDATE_RECORD);
        return std::nullopt;
    };
    EXPECT_NE(area_->table->go(area_, 1), 0);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_TRUE(AsClient(area_)->areaFlags & kAreaFlagHot);
    ASSERT_EQ(area_->table->flush(area_), 0);
    const Bytes block = Cat({U32(11), U16(1), U16(14), U16(0x0000), U16(0x0001), U16(99)});
    EXPECT_EQ(Last(), Frame(REQ_UPDATE_RECORD, 0, 1, 0, 0, Cat({U16(0), block})));
    EXPECT_EQ(RecNo(), 11);
}

// A memo write the server refuses fails the flush after the update has landed: the memo
// text is dropped and the record read again as the server holds it (ID 5, no memo); the
// next flush sends neither the update nor the memo.
TEST_F(NavigationTest, ARefusedMemoWriteIsDroppedAndTheRecordReadAgain)
{
    Serve({MakeTable("NOTES", {{"ID", ColumnType::Int32, 9, 0, {}}, {"NOTES", ColumnType::Memo, 10, 0, {}}}, 3,
                     [](int r, size_t) {
                         kelsrv::Value v;
                         v.integer = r;
                         return v;
                     })});
    ASSERT_TRUE(Use("KELNTX", "NOTES"));
    area_ = rt::db::currentArea();
    rt::setErrorHandler([this](rt::ErrorObject& e) {
        errors_.push_back(e);
        return rt::kAnswerBreak;
    });
    script_ = [writes = 0](const kelsrv::Request& rq) mutable -> std::optional<Bytes> {
        if (rq.header.requestCode != REQ_WRITE_MEMO)
            return std::nullopt;
        if (writes++ == 0)
            return HeaderFrame({RSP_MEMO_SET, 0, 0, 0x0002, 0, 0, 0}, {'n', 'o', 0});
        return HeaderFrame({RSP_MEMO_SET, 0, 0, 0x0001, 0, 0, 0}, {});
    };
    Item id = Item::integer(5);
    Item text = Item::text("hello");
    ASSERT_EQ(area_->table->putValue(area_, 1, &id), 0);
    ASSERT_EQ(area_->table->putValue(area_, 2, &text), 0);

    // The update: both columns code 1 (map 0x0005), ID as i16, the memo length as u16;
    // flags 0x0004: memo texts follow. Then the memo's first frame, the last memo (flags 1),
    // column 1, length 5, the record number and the text. Then a go-to of record 1 alone.
    const Bytes block = Cat({U32(1), U16(2), U16(16), U16(0x0004), U16(0x0005), U16(5), U16(5)});
    const Bytes update = Frame(REQ_UPDATE_RECORD, 0, 1, 0, 0, Cat({U16(0), block}));
    const Bytes memo = Frame(REQ_WRITE_MEMO, 1, 1, 5, 0, Cat({U32(1), TextBytes("hello", false)}));
    const size_t first = RequestCount();
    EXPECT_NE(area_->table->go(area_, 2), 0);
    ASSERT_EQ(errors_.size(), 1u);
    auto sent = Requests();
    ASSERT_EQ(sent.size(), first + 3);
    EXPECT_EQ(sent[first], update);
    EXPECT_EQ(sent[first + 1], memo);
    EXPECT_FALSE(AsClient(area_)->areaFlags & kAreaFlagHot);
    EXPECT_EQ(Last(), Frame(REQ_GO_TO, 0, 0, 0, Word(Last(), 14), U32(1)));
    EXPECT_EQ(N(), 5);
    EXPECT_EQ(FieldGet(2).asText(), "");

    const size_t second = RequestCount();
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    sent = Requests();
    ASSERT_EQ(sent.size(), second + 1);
    EXPECT_EQ(sent[second], Frame(REQ_GO_TO, 0, 0, 0, Word(sent[second], 14), U32(2)));
    EXPECT_EQ(errors_.size(), 1u);
    ASSERT_EQ(area_->table->go(area_, 1), 0);
    EXPECT_EQ(N(), 5);
    EXPECT_EQ(FieldGet(2).asText(), "");
}

// The runtime releases an area whose close failed in its flush: the table is closed on
// the server all the same, and the area can open it again.
TEST_F(NavigationTest, AnAreaReleasedAfterAFailedCloseIsClosedOnTheServer)
{
    OpenNumbers(5);
    Item v = Item::integer(7);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_UPDATE_RECORD)
            return AnswerFrame(0x0002, {'n', 'o', 0}, 0, REQ_UPDATE_RECORD);
        return std::nullopt;
    };
    rt::db::closeArea(1);
    EXPECT_EQ(rt::db::areaAt(1), nullptr);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(Last(), Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, {}));
    script_ = nullptr;
    rt::db::selectArea(1);
    EXPECT_TRUE(Use("KELNTX", "NUMBERS"));
    EXPECT_FALSE(rt::db::netErr());
    EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(NavigationTest, ClientFilterThatAcceptsNothingEndsAtTheEndOfData)
{
    OpenNumbers(5);
    Item never = Item::block([](std::span<Item>) { return Item::logical(false); });
    rt::db::Area* a = area_;
    a->filterBlock = &never;
    kel::AsClient(a)->areaFlags |= kel::kAreaFlagFilter;
    for (const bool top : {true, false}) {
        SCOPED_TRACE(top ? "go top" : "go bottom");
        ASSERT_EQ(top ? a->table->goTop(a) : a->table->goBottom(a), 0);
        EXPECT_TRUE(a->bof);
        EXPECT_TRUE(a->eof);
        EXPECT_EQ(kel::AsClient(a)->atPhantom, 1);
        EXPECT_EQ(RecNo(), 6);
    }
    a->filterBlock = nullptr;
    kel::AsClient(a)->areaFlags &= ~kel::kAreaFlagFilter;
}

TEST_F(NavigationTest, GoToIdTakesNumbersAndRefusesOtherValuesAfterTheFlush)
{
    OpenNumbers(10);
    Item id = Item::number(7.6, 3, 1);
    ASSERT_EQ(area_->table->goToId(area_, &id), 0);
    EXPECT_EQ(RecNo(), 8);
    // Numbers beyond the i32 range name no record: the end of data, not a record that
    // a cut-down number would name.
    for (Item far : {Item::number(4294967301.0, 10, 0), Item::number(-1e12, 13, 0), Item::longNum(4294967301LL)}) {
        SCOPED_TRACE(far.asDouble());
        ASSERT_EQ(area_->table->goToId(area_, &far), 0);
        EXPECT_TRUE(area_->eof);
    }
    id = Item::logical(true);
    EXPECT_NE(area_->table->goToId(area_, &id), 0);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1020);
    EXPECT_EQ(errors_[0].operation, "dbGoTo");
    EXPECT_EQ(errors_[0].description.find("Invalid datatype"), 0u);
}

TEST_F(NavigationTest, AppendIsRefusedWhileAnotherClientHoldsTheTableLock)
{
    OpenNumbers(4);
    std::shared_ptr<kelsrv::StoredTable> other;
    ASSERT_EQ(catalogue_->Open("", "NUMBERS", kelsrv::OpenMode::Shared, other), kelsrv::OpenResult::Opened);
    constexpr kelsrv::LockOwner kOther = 0x7777;
    {
        std::lock_guard lock(other->mutex);
        ASSERT_TRUE(other->locks.LockFile(kOther));
        kelsrv::Record rec;
        rec.values.resize(1);
        rec.values[0].integer = 500;
        other->data.records.push_back(rec);  // the other client's append
    }
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    ASSERT_EQ(area_->table->append(area_, false), 0);  // refused: reported through NETERR only
    EXPECT_TRUE(rt::db::netErr());
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(RecNo(), 2);
    {
        std::lock_guard lock(other->mutex);
        other->locks.ReleaseAll(kOther);
    }
    ASSERT_EQ(area_->table->append(area_, false), 0);
    EXPECT_FALSE(rt::db::netErr());
    EXPECT_EQ(RecNo(), 6);  // behind the other client's record
    int32_t count = 0;
    ASSERT_EQ(area_->table->reccount(area_, &count), 0);
    EXPECT_EQ(count, 6);
    ASSERT_EQ(area_->table->go(area_, 5), 0);
    EXPECT_EQ(N(), 500);
    catalogue_->Close(other, kelsrv::OpenMode::Shared);
}

// putValue: what each column type keeps of each value.
struct PutCase {
    const char* what;
    kelsrv::Column column;
    Item value;
    std::function<void(const Item&)> check;
    uint16_t subCode;  // 0: accepted
};

TEST_F(NavigationTest, PutValueConversions)
{
    const std::vector<PutCase> cases = {
        {"long text cut",
         {"C", kel::ColumnType::Character, 10, 0, {}},
         Item::text("ABCDEFGHIJKL"),
         [](const Item& v) { EXPECT_EQ(v.asText(), "ABCDEFGHIJ"); },
         0},
        {"short text padded",
         {"C", kel::ColumnType::Character, 10, 0, {}},
         Item::text("AB"),
         [](const Item& v) { EXPECT_EQ(v.asText(), "AB        "); },
         0},
        {"12.6 into int32",
         {"I", kel::ColumnType::Int32, 9, 0, {}},
         Item::number(12.6, 4, 1),
         [](const Item& v) { EXPECT_EQ(v.asLong(), 13); },
         0},
        {"12.4 into int32",
         {"I", kel::ColumnType::Int32, 9, 0, {}},
         Item::number(12.4, 4, 1),
         [](const Item& v) { EXPECT_EQ(v.asLong(), 12); },
         0},
        {"integer into int32",
         {"I", kel::ColumnType::Int32, 9, 0, {}},
         Item::integer(-70000),
         [](const Item& v) { EXPECT_EQ(v.asLong(), -70000); },
         0},
        {"out of range into int32", {"I", kel::ColumnType::Int32, 9, 0, {}}, Item::number(1e12, 13, 0), nullptr, 1020},
        {"text into int32", {"I", kel::ColumnType::Int32, 9, 0, {}}, Item::text("1"), nullptr, 1020},
        {"double rounded to 2 decimals",
         {"D", kel::ColumnType::Double, 10, 2, {}},
         Item::number(3.14159, 7, 5),
         [](const Item& v) { EXPECT_DOUBLE_EQ(v.asDouble(), 3.14); },
         0},
        {"integer into double",
         {"D", kel::ColumnType::Double, 10, 2, {}},
         Item::integer(4),
         [](const Item& v) { EXPECT_DOUBLE_EQ(v.asDouble(), 4.0); },
         0},
        {"logical",
         {"L", kel::ColumnType::Logical, 1, 0, {}},
         Item::logical(true),
         [](const Item& v) { EXPECT_TRUE(v.asLogical()); },
         0},
        {"number into logical", {"L", kel::ColumnType::Logical, 1, 0, {}}, Item::integer(1), nullptr, 1020},
        {"date",
         {"T", kel::ColumnType::Date, 8, 0, {}},
         Item::dateText("20240305"),
         [](const Item& v) { EXPECT_EQ(v.asDateText(), "20240305"); },
         0},
        {"text into date", {"T", kel::ColumnType::Date, 8, 0, {}}, Item::text("20240305"), nullptr, 1020},
    };
    std::vector<kelsrv::Column> columns;
    for (const PutCase& c : cases)
        columns.push_back(c.column);
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i].name = "F" + std::to_string(i);
    Serve({MakeTable("MIXED", columns, 2, [](int, size_t) { return kelsrv::Value{}; })});
    ASSERT_TRUE(Use("KELNTX", "MIXED"));
    area_ = rt::db::currentArea();
    rt::setErrorHandler([this](rt::ErrorObject& e) {
        errors_.push_back(e);
        return rt::kAnswerBreak;
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        const PutCase& c = cases[i];
        SCOPED_TRACE(c.what);
        errors_.clear();
        Item v = c.value;
        const uint16_t n = uint16_t(i + 1);
        const auto r = area_->table->putValue(area_, n, &v);
        if (c.subCode) {
            EXPECT_NE(r, 0);
            ASSERT_EQ(errors_.size(), 1u);
            EXPECT_EQ(errors_[0].subCode, c.subCode);
            EXPECT_EQ(errors_[0].operation, "PutValue");
            continue;
        }
        ASSERT_EQ(r, 0);
        c.check(FieldGet(n));
    }
    // The accepted values reach the server with the next move.
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    ASSERT_EQ(area_->table->go(area_, 1), 0);
    for (size_t i = 0; i < cases.size(); ++i)
        if (!cases[i].subCode) {
            SCOPED_TRACE(cases[i].what);
            cases[i].check(FieldGet(uint16_t(i + 1)));
        }
}

TEST_F(NavigationTest, PutValueAtTheEndOfDataStoresNothing)
{
    OpenNumbers(2);
    ASSERT_EQ(area_->table->goBottom(area_), 0);
    ASSERT_EQ(area_->table->skip(area_, 1), 0);
    Item v = Item::integer(5);
    EXPECT_EQ(area_->table->putValue(area_, 1, &v), 0);
    EXPECT_FALSE(kel::AsClient(area_)->areaFlags & kel::kAreaFlagHot);
}

class OrderedNavigationTest : public NavigationTest {
protected:
    // NAMES on KELNTX with NAME as the controlling order.
    void OpenNames(bool shared = true)
    {
        UseNames(shared);
        area_ = rt::db::currentArea();
        errors_.clear();
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e);
            return rt::kAnswerBreak;
        });
    }
    std::string Name() { return FieldGet(1).asText(); }
    // The requests since `before`: the update of the waiting record, then `key`; the area
    // is cold afterwards.
    void ExpectUpdateThen(size_t before, const Bytes& key)
    {
        const auto sent = Requests();
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ(Word(sent[before], 2), REQ_UPDATE_RECORD);
        EXPECT_EQ(sent[before + 1], key);
        EXPECT_FALSE(Current()->areaFlags & kel::kAreaFlagHot);
    }
    void RejectAll()
    {
        area_->filterBlock = &never_;
        Current()->areaFlags |= kel::kAreaFlagFilter;
    }
    void TearDown() override
    {
        if (area_)
            area_->filterBlock = nullptr;
        NavigationTest::TearDown();
    }

private:
    Item never_ = Item::block([](std::span<Item>) { return Item::logical(false); });
};

// A character seek key: u16 column type 1, u16 length, the text, a pad byte when odd.
Bytes CharKey(const std::string& text)
{
    Bytes b = Cat({U16(1), U16(uint16_t(text.size())), Bytes(text.begin(), text.end())});
    if (text.size() % 2)
        b.push_back(0);
    return b;
}

struct SeekCase {
    const char* key;
    bool soft, last;
    uint16_t flags;
    Bytes payload;
    int32_t recNo;  // 6: the end-of-data position
    bool found;
};

TEST_F(OrderedNavigationTest, SeekFramesByKindOfSeek)
{
    OpenNames();
    const std::vector<SeekCase> cases = {
        {"Cz", true, false, 0x0001, CharKey("Cz"), 1, false},                     // soft miss: the next key, Di
        {"Cz", false, false, 0x0000, CharKey("Cz"), 6, false},                    // hard miss: end of data
        {"Bo", false, false, 0x0000, CharKey("Bo"), 4, true},                     // even length: no pad byte
        {"Ada", false, true, 0x0002, CharKey("Ada"), 2, true},                    // last; odd length: padded
        {"Ed", true, true, 0x0003, CharKey("Ed"), 3, true},                       // soft and last
        {"EdwardTheLong", true, false, 0x0001, CharKey("EdwardTheL"), 6, false},  // cut to the key's 10
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.key);
        Item key = Item::text(c.key);
        const size_t before = RequestCount();
        ASSERT_EQ(area_->table->seek(area_, c.soft, &key, c.last), 0);
        ASSERT_EQ(RequestCount(), before + 1);
        // The seek count at offset 14 is the cache's seek parameter: 1 by default.
        EXPECT_EQ(Last(), Frame(REQ_SEEK, c.flags, 0, 0, 1, c.payload));
        EXPECT_EQ(RecNo(), c.recNo);
        EXPECT_EQ(area_->found, c.found);
        EXPECT_EQ(area_->eof, c.recNo == 6);
    }
    // The update frame after a seek carries flags 0, not the seek's.
    Item key = Item::text("Ed");
    ASSERT_EQ(area_->table->seek(area_, true, &key, true), 0);
    Item age = Item::integer(50);
    ASSERT_EQ(area_->table->putValue(area_, 2, &age), 0);
    ASSERT_EQ(area_->table->flush(area_), 0);
    EXPECT_EQ(Word(Last(), 2), REQ_UPDATE_RECORD);
    EXPECT_EQ(Word(Last(), 8), 0);
}

// Numeric keys of an int32 order: u16 column type 2, u16 length 4, the i32; a double is
// rounded to 0 decimals first. A key of another kind is refused before anything is sent.
TEST_F(OrderedNavigationTest, NumericSeekKeysOfAnInt32Order)
{
    kelsrv::Table t = Names();
    t.orders = {{2, "AGE", "AGE", 1, nullptr}};
    Serve({t});
    ASSERT_TRUE(Use("KELNTX", "NAMES"));
    area_ = rt::db::currentArea();
    std::vector<Item> args{Item::text("AGE")};
    rt::callByName("ORDLISTADD", args);
    ASSERT_EQ(Current()->focusOrder, 0);
    rt::setErrorHandler([this](rt::ErrorObject& e) {
        errors_.push_back(e);
        return rt::kAnswerBreak;
    });
    struct NumberCase {
        Item key;
        int32_t sent, recNo;
    };
    for (const NumberCase& c : {NumberCase{Item::integer(23), 23, 3}, NumberCase{Item::number(23.6, 4, 1), 24, 4},
                                NumberCase{Item::number(22.4, 4, 1), 22, 2}}) {
        SCOPED_TRACE(c.sent);
        Item key = c.key;
        ASSERT_EQ(area_->table->seek(area_, false, &key, false), 0);
        EXPECT_EQ(Last(), Frame(REQ_SEEK, 0, 0, 0, 1, Cat({U16(2), U16(4), U32(uint32_t(c.sent))})));
        EXPECT_EQ(RecNo(), c.recNo);
        EXPECT_TRUE(area_->found);
    }
    // The empty text too: it means the top only for a character order.
    for (const char* text : {"23", ""}) {
        SCOPED_TRACE(text);
        errors_.clear();
        const size_t before = RequestCount();
        Item key = Item::text(text);
        EXPECT_NE(area_->table->seek(area_, false, &key, false), 0);
        EXPECT_EQ(RequestCount(), before);
        EXPECT_EQ(RecNo(), 2);
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subCode, 1020);
        EXPECT_EQ(errors_[0].operation, "dbSeek");
        EXPECT_EQ(errors_[0].description.find("Invalid datatype"), 0u);
    }
}

TEST_F(OrderedNavigationTest, KeyNoSendsTheCursorOfTheCurrentRecordAndKeepsOnlyAnswers)
{
    OpenNames();
    // Backward from the bottom: Ed, then Di alone (a turn), then a batch of two (Cy, Bo);
    // the third skip is served from slot 1 of that backward batch.
    ASSERT_EQ(area_->table->goBottom(area_), 0);
    SkipBy(-1);
    SkipBy(-1);
    const size_t served = RequestCount();
    SkipBy(-1);
    ASSERT_EQ(RequestCount(), served);
    ASSERT_EQ(Name(), "Bo        ");
    ASSERT_EQ(Current()->cacheCursor, 1);

    ASSERT_EQ(kel::KeyNo(area_, 0, 0), 2);
    EXPECT_EQ(Last(), Frame(REQ_KEY_NO, 0, 0, 0, 0, U16(1)));
    const size_t asked = RequestCount();
    EXPECT_EQ(kel::KeyNo(area_, 0, 0), 2);  // from keyNoCache
    EXPECT_EQ(RequestCount(), asked);

    // The raw flag travels at offset 12 and is kept with the number.
    Current()->areaState &= ~kel::kAreaStateKeyNoValid;
    ASSERT_EQ(kel::KeyNo(area_, 0, 1), 2);
    EXPECT_EQ(Last(), Frame(REQ_KEY_NO, 0, 0, 1, 0, U16(1)));
    EXPECT_TRUE(Current()->areaState & kel::kAreaStateKeyNoRaw);

    // A failed exchange gives its result once, and the next call asks again.
    ASSERT_EQ(area_->table->goTop(area_), 0);
    SkipBy(1);  // Bo, key 2; the key-number cache is valid from the go-top
    Current()->areaState &= ~kel::kAreaStateKeyNoValid;
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_KEY_NO || rq.header.requestCode == REQ_KEY_COUNT)
            return AnswerFrame(0x0002, {'n', 'o', 0}, 0, 1001);
        return std::nullopt;
    };
    EXPECT_NE(kel::KeyNo(area_, 0, 0), 2);
    EXPECT_NE(kel::KeyCount(area_, 0, 0), 5);
    EXPECT_EQ(errors_.size(), 2u);
    script_ = nullptr;
    const size_t before = RequestCount();
    EXPECT_EQ(kel::KeyNo(area_, 0, 0), 2);
    EXPECT_EQ(kel::KeyCount(area_, 0, 0), 5);
    EXPECT_EQ(RequestCount(), before + 2);
}

// A raw key number counts the records the server's filter hides, which a skip may pass: a
// skip carries on only the number taken with the filter.
TEST_F(OrderedNavigationTest, ASkipUnderTheServersFilterCarriesOnlyTheFilteredKeyNumber)
{
    OpenNames();
    Current()->areaFlags |= kel::kAreaFlagFilter | kel::kAreaFlagServerFilter;
    for (const uint16_t raw : {0, 1}) {
        SCOPED_TRACE(raw ? "raw" : "with the filter");
        ASSERT_EQ(area_->table->goTop(area_), 0);  // Ada
        Current()->areaState &= ~kel::kAreaStateKeyNoValid;
        ASSERT_EQ(kel::KeyNo(area_, 0, raw), 1);
        SkipBy(1);  // Bo
        const size_t before = RequestCount();
        EXPECT_EQ(kel::KeyNo(area_, 0, raw), 2);
        EXPECT_EQ(RequestCount(), before + raw);
    }
    Current()->areaFlags &= ~(kel::kAreaFlagFilter | kel::kAreaFlagServerFilter);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(OrderedNavigationTest, KeyNoFlushesAHotRecordFirstAndAnswersZeroAtTheEnd)
{
    OpenNames();
    ASSERT_EQ(area_->table->goBottom(area_), 0);  // Ed, record 3; key number not known
    Item age = Item::integer(77);
    ASSERT_EQ(area_->table->putValue(area_, 2, &age), 0);
    const size_t before = RequestCount();
    ASSERT_EQ(kel::KeyNo(area_, 0, 0), 5);
    // The hot record emptied the cache: the server's position is the record just sent.
    ExpectUpdateThen(before, Frame(REQ_KEY_NO, 0, 0, 0, 0, U16(0)));
    ASSERT_EQ(area_->table->go(area_, 3), 0);
    EXPECT_EQ(FieldGet(2).asLong(), 77);

    SkipBy(1);
    ASSERT_TRUE(area_->eof);
    const size_t atEnd = RequestCount();
    EXPECT_EQ(kel::KeyNo(area_, 0, 0), 0);
    EXPECT_EQ(RequestCount(), atEnd);
}

// A new SET DELETED reaches the server before a key request whose answer follows it:
// REQ_SET_DELETED with no area (0xFFFF) and the mode at offset 10, then the request; a
// key number remembered under the old mode is asked again.
TEST_F(OrderedNavigationTest, KeyRequestsSendANewSetDeletedFirst)
{
    OpenNames();
    const Bytes keyCount = Frame(REQ_KEY_COUNT, 0, 0, 0, 0, U16(0));
    struct Case {
        const char* what;
        bool mode;
        uint16_t code;
    } cases[] = {{"KeyNo", true, REQ_KEY_NO},
                 {"KeyNo", false, REQ_KEY_NO},
                 {"KeyCount", true, REQ_KEY_COUNT},
                 {"KeyGoTo", false, REQ_KEY_GO_TO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.mode ? " under ON" : " under OFF"));
        rt::setSet(rt::Set::Deleted, Item::logical(c.mode));
        const size_t before = RequestCount();
        const std::string what = c.what;
        if (what == "KeyNo")
            EXPECT_EQ(kel::KeyNo(area_, 0, 0), 1);
        else if (what == "KeyCount")
            EXPECT_EQ(kel::KeyCount(area_, 0, 0), 5);
        else
            EXPECT_EQ(kel::KeyGoTo(area_, 2), 1);
        const auto sent = Requests();
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ(sent[before], Cat({{0, 16},
                                     U16(REQ_SET_DELETED),
                                     U16(kel::Session().clientId),
                                     U16(0xFFFF),
                                     U16(0),
                                     U16(c.mode),
                                     U16(0),
                                     U16(0)}));
        EXPECT_EQ(Word(sent[before + 1], 2), c.code);
        if (c.code == REQ_KEY_COUNT) {
            EXPECT_EQ(sent[before + 1], keyCount);
        }
    }
    EXPECT_EQ(Name(), "Bo        ");
    EXPECT_TRUE(errors_.empty());
}

// The key count of an exclusive area counts the record it appended: the record goes to
// the server first, then the count is asked and remembered.
TEST_F(OrderedNavigationTest, KeyCountSendsTheWaitingRecordFirst)
{
    OpenNames(false);
    ASSERT_EQ(kel::KeyCount(area_, 0, 0), 5);
    ASSERT_EQ(area_->table->append(area_, false), 0);
    const size_t before = RequestCount();
    EXPECT_EQ(kel::KeyCount(area_, 0, 0), 6);
    ExpectUpdateThen(before, Frame(REQ_KEY_COUNT, 0, 0, 0, 0, U16(0)));
    EXPECT_EQ(kel::KeyCount(area_, 0, 0), 6);
    EXPECT_EQ(RequestCount(), before + 2);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(OrderedNavigationTest, SeekWithAClientFilterThatAcceptsNothingEndsAtTheEndOfData)
{
    OpenNames();
    RejectAll();
    const std::vector<SeekCase> cases = {
        {"Bo", true, false, 0, {}, 6, false}, {"Bo", false, false, 0, {}, 6, false},
        {"Bo", false, true, 0, {}, 6, false}, {"Bo", true, true, 0, {}, 6, false},
        {"Cz", true, false, 0, {}, 6, false}, {"Ada", false, true, 0, {}, 6, false},
        {"", false, false, 0, {}, 6, false},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.soft ? " soft" : "") + (c.last ? " last" : ""));
        ASSERT_EQ(area_->table->goTop(area_), 0);
        Item key = Item::text(c.key);
        ASSERT_EQ(area_->table->seek(area_, c.soft, &key, c.last), 0);
        EXPECT_TRUE(area_->eof);
        EXPECT_FALSE(area_->found);
        EXPECT_EQ(Current()->atPhantom, 1);
        EXPECT_EQ(RecNo(), 6);
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_F(OrderedNavigationTest, SeekWhoseRecordTheFilterRejectsGoesOnToTheNextAccepted)
{
    OpenNames();
    Item noBo = Item::block([this](std::span<Item>) { return Item::logical(Name() != "Bo        "); });
    area_->filterBlock = &noBo;
    Current()->areaFlags |= kel::kAreaFlagFilter;
    Item key = Item::text("Bo");
    ASSERT_EQ(area_->table->seek(area_, true, &key, false), 0);
    EXPECT_EQ(Name(), "Cy        ");
    EXPECT_FALSE(area_->found);
    ASSERT_EQ(area_->table->seek(area_, false, &key, false), 0);  // hard: the end of data
    EXPECT_TRUE(area_->eof);
    EXPECT_FALSE(area_->found);
    EXPECT_EQ(RecNo(), 6);
    key = Item::text("Cy");
    ASSERT_EQ(area_->table->seek(area_, false, &key, false), 0);
    EXPECT_TRUE(area_->found);
    EXPECT_EQ(RecNo(), 5);
    area_->filterBlock = nullptr;
}

// Under a client filter the key count is the filter's walk of the order from the top with
// the read-ahead cache (go-top for 1 record, skips for 2 and then 3), and the go-to back;
// the count and the key number found on the way answer later calls, and a skip the
// server answers carries the number on. The raw count is still the server's.
TEST_F(OrderedNavigationTest, KeyCountUnderAClientFilterWalksTheOrderAndIsRemembered)
{
    OpenNames();
    Item noBo = Item::block([this](std::span<Item>) { return Item::logical(Name() != "Bo        "); });
    area_->filterBlock = &noBo;
    Current()->areaFlags |= kel::kAreaFlagFilter;
    ASSERT_EQ(area_->table->goTop(area_), 0);
    SkipBy(1);
    ASSERT_EQ(Name(), "Cy        ");  // record 5
    Current()->areaState &= ~kel::kAreaStateKeyNoValid;

    const size_t before = RequestCount();
    EXPECT_EQ(kel::KeyCount(area_, 0, 0), 4);  // Ada, Cy, Di, Ed
    const std::vector<Bytes> sent = Requests();
    EXPECT_EQ(
        std::vector<Bytes>(sent.begin() + std::ptrdiff_t(before), sent.end()),
        (std::vector<Bytes>{Frame(REQ_GO_TOP, 0, 0, 0, 1, {}), Frame(REQ_SKIP, 0, 0, 0, 2, Cat({U32(1), U16(0)})),
                            Frame(REQ_SKIP, 0, 0, 0, 3, Cat({U32(1), U16(1)})), Frame(REQ_GO_TO, 0, 0, 0, 1, U32(5))}));
    EXPECT_EQ(Name(), "Cy        ");
    EXPECT_FALSE(area_->bof);
    EXPECT_FALSE(area_->eof);

    const size_t walked = RequestCount();
    EXPECT_EQ(kel::KeyCount(area_, 0, 0), 4);
    EXPECT_EQ(kel::KeyNo(area_, 0, 0), 2);
    EXPECT_EQ(RequestCount(), walked);
    SkipBy(1);
    ASSERT_EQ(Name(), "Di        ");
    ASSERT_EQ(RequestCount(), walked + 1);  // the server answered the skip
    EXPECT_EQ(kel::KeyNo(area_, 0, 0), 3);
    EXPECT_EQ(kel::KeyCount(area_, 0, 0), 4);
    EXPECT_EQ(RequestCount(), walked + 1);

    EXPECT_EQ(kel::KeyCount(area_, 0, 1), 5);
    EXPECT_EQ(Last(), Frame(REQ_KEY_COUNT, 0, 0, 1, 0, U16(0)));

    // A filter that shows nothing: the walk's count of 0 is remembered as well.
    RejectAll();
    Current()->areaState &= ~(kel::kAreaStateKeyNoValid | kel::kAreaStateKeyCountValid);
    EXPECT_EQ(kel::KeyCount(area_, 0, 0), 0);
    const size_t none = RequestCount();
    EXPECT_EQ(kel::KeyCount(area_, 0, 0), 0);
    EXPECT_EQ(RequestCount(), none);
    EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace clienttest
