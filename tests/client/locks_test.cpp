// Locks and record information of a client area against the stand-in server's table
// answers: the frames the lock methods send, byte by byte, the file-lock mark, the
// record a grant brings, and what recInfo and info answer.
#include "client/drivers/client_area.h"
#include "client/exchange/exec_cmd.h"
#include "client/navigation/moves.h"
#include "client/navigation/position.h"
#include "client/session/session_state.h"
#include "platform/runtime/error.h"
#include "server/store/table_locks.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace clienttest {
namespace {

using namespace kel;
using rt::Item;
using rt::db::LockInfo;

// A 20-byte request of area 1 as the peer receives it (client id 7): big-endian length,
// code, client id, area index 0, the four header words and the i32 record number.
Bytes Request20(uint16_t code, uint16_t w8, uint16_t w10, uint16_t w12, uint16_t w14, int32_t record)
{
    return Cat({{0, 20}, U16(code), U16(7), U16(0), U16(w8), U16(w10), U16(w12), U16(w14), U32(uint32_t(record))});
}

// Another client's locks: session 7 of the server.
constexpr kelsrv::LockOwner kOther = kelsrv::LockOwner(7) << 16;

class LocksTest : public TableTest {
protected:
    void OpenNumbers(int records, bool shared = true)
    {
        Serve({Numbers(records)});
        ASSERT_TRUE(Use("KELNTX", "NUMBERS", shared));
        area_ = rt::db::currentArea();
        c_ = AsClient(area_);
    }
    kelsrv::StoredTable& Stored() { return *catalogue_->Find("", "NUMBERS"); }
    kelsrv::TableLocks& Locks() { return Stored().locks; }
    void SetN(int record, int32_t n)
    {
        std::lock_guard lock(Stored().mutex);
        Stored().data.records[size_t(record - 1)].values[0].integer = n;
    }
    int32_t N() { return int32_t(FieldGet(1).asLong()); }
    Bytes Last() { return Requests().back(); }

    // The lock method's result field, which starts as `before`.
    bool LockBy(uint16_t method, int32_t record = 0, uint16_t expected = 0, bool before = false)
    {
        Item r = Item::longNum(record);
        LockInfo info{record ? &r : nullptr, method, before};
        EXPECT_EQ(area_->table->lock(area_, &info), expected);
        return info.result;
    }
    rt::db::Result UnlockRecord(int32_t record)
    {
#if KEL_RT_SLOTS == 100
        Item r = Item::longNum(record);
        return area_->table->unlock(area_, record ? &r : nullptr);
#else
        return area_->table->unlock(area_, record);
#endif
    }
    Item Info(uint16_t code, rt::db::Result expected = 0)
    {
        Item v;
        EXPECT_EQ(area_->table->info(area_, code, &v), expected) << code;
        return v;
    }
    Item RecInfo(uint16_t code, Item record, Item v = Item(), rt::db::Result expected = 0)
    {
        EXPECT_EQ(area_->table->recInfo(area_, &record, code, &v), expected) << code;
        return v;
    }
    // The server's owner of this client's area, found through a record it locks.
    kelsrv::LockOwner Own()
    {
        std::lock_guard lock(Stored().mutex);
        for (int32_t r = 1; r <= int32_t(Stored().data.records.size()); ++r)
            if (auto o = Locks().RecordOwner(r); o && *o != kOther)
                return *o;
        return 0;
    }
    std::vector<int32_t> Held(kelsrv::LockOwner o)
    {
        std::lock_guard lock(Stored().mutex);
        return Locks().RecordsOf(o);
    }
    bool OtherLocks(int32_t record)
    {
        std::lock_guard lock(Stored().mutex);
        return Locks().LockRecord(kOther, record);
    }
    void OtherReleases()
    {
        std::lock_guard lock(Stored().mutex);
        Locks().ReleaseAll(kOther);
    }
    size_t CountOf(uint16_t code, size_t from)
    {
        size_t n = 0;
        const auto all = Requests();
        for (size_t i = from; i < all.size(); ++i)
            n += Word(all[i], 2) == code;
        return n;
    }

    rt::db::Area* area_ = nullptr;
    ClientArea* c_ = nullptr;
};

TEST_F(LocksTest, LockOfTheCurrentRecordBringsItsFreshState)
{
    OpenNumbers(10);
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    Item v = Item::integer(20);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    SetN(3, 33);  // another client's change, behind this client's back
    ASSERT_EQ(area_->table->go(area_, 3), 0);
    SetN(3, 333);
    EXPECT_TRUE(LockBy(rt::db::kLockRecordExclusive));
    // kind 1 + 0x0010 (the current record), one try, 100 ms, record 3.
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x0011, 1, 100, 0, 3));
    EXPECT_EQ(N(), 333);
    EXPECT_EQ(c_->chFlds, 0);
    EXPECT_FALSE(c_->areaFlags & kAreaFlagHot);
    EXPECT_EQ(c_->cacheCount, 0);
    EXPECT_EQ(Held(Own()), std::vector<int32_t>{3});
    // RLOCK() is the same lock.
    const size_t before = RequestCount();
    EXPECT_TRUE(rt::call(rt::findFunction("RLOCK"), {}).asLogical());
    EXPECT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x0011, 1, 100, 0, 3));
    // The change of record 2 reached the server before the move.
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    EXPECT_EQ(N(), 20);
}

// The grant empties the client's cache; the server's batch becomes the granted record, so
// the cursors sent afterwards (0 with a key number, none with a skip) name that record.
TEST_F(LocksTest, AfterAGrantInsideABatchKeyNoAndSkipStartFromTheLockedRecord)
{
    OpenNumbers(10);
    for (int i = 0; i < 4; ++i)
        SkipBy(1);  // batches {1}, {2, 3}, {4, 5, 6}: record 5 is slot 1
    ASSERT_EQ(N(), 5);
    ASSERT_EQ(c_->cacheCursor, 1);
    EXPECT_TRUE(LockBy(rt::db::kLockRecordExclusive));
    EXPECT_EQ(c_->cacheCount, 0);
    EXPECT_EQ(kel::KeyNo(area_, 0, 0), 5);
    EXPECT_EQ(Last(), Cat({{0, 18}, U16(REQ_KEY_NO), U16(7), U16(0), U16(0), U16(0), U16(0), U16(0), U16(0)}));
    SkipBy(1);
    EXPECT_EQ(Last(),
              Cat({{0, 22}, U16(REQ_SKIP), U16(7), U16(0), U16(0), U16(0), U16(0), U16(1), U32(1), U16(0xFFFF)}));
    EXPECT_EQ(N(), 6);

    for (int i = 0; i < 2; ++i)
        SkipBy(1);  // record 8, slot 1 of {7, 8}
    ASSERT_EQ(N(), 8);
    ASSERT_EQ(c_->cacheCursor, 1);
    EXPECT_TRUE(LockBy(rt::db::kLockRecordAdd, 8));
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x0012, 1, 100, 0, 8));
    SkipBy(-1);
    EXPECT_EQ(N(), 7);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(LocksTest, LockOfAnotherRecordLeavesTheCurrentOne)
{
    OpenNumbers(10);
    ASSERT_EQ(area_->table->go(area_, 7), 0);
    SetN(7, 777);
    EXPECT_TRUE(LockBy(rt::db::kLockRecordAdd, 5));
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x0002, 1, 100, 0, 5));
    EXPECT_EQ(N(), 7);
    ASSERT_EQ(area_->table->go(area_, 5), 0);
    EXPECT_TRUE(LockBy(rt::db::kLockRecordAdd, 5));
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x0012, 1, 100, 0, 5));
    EXPECT_TRUE(LockBy(rt::db::kLockRecordAdd, 9));
    EXPECT_EQ(Held(Own()), (std::vector<int32_t>{5, 9}));
    // Another client is refused them; the refusal is no error.
    EXPECT_FALSE(OtherLocks(9));
    ASSERT_TRUE(OtherLocks(4));
    EXPECT_FALSE(LockBy(rt::db::kLockRecordAdd, 4, 0, true));
    EXPECT_TRUE(errors_.empty());
    // An unknown method is a record lock of record 0, which the server refuses.
    EXPECT_FALSE(LockBy(9, 5, 0, true));
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x0002, 1, 100, 0, 0));
}

TEST_F(LocksTest, FileLockMarkFollowsTheServersFileLock)
{
    OpenNumbers(10);
    ASSERT_EQ(area_->table->go(area_, 3), 0);
    EXPECT_TRUE(LockBy(rt::db::kLockFile));
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x0004, 1, 100, 0, 3));
    EXPECT_TRUE(Info(rt::db::kInfoIsFLock).asLogical());
    EXPECT_EQ(c_->lastRecNo, 10);
    // A record lock beside the others keeps the file lock, here as on the server.
    EXPECT_TRUE(LockBy(rt::db::kLockRecordAdd, 6));
    EXPECT_TRUE(Info(rt::db::kInfoIsFLock).asLogical());
    EXPECT_FALSE(OtherLocks(8));
    // An exclusive record lock lets it go on both sides.
    EXPECT_TRUE(LockBy(rt::db::kLockRecordExclusive));
    EXPECT_FALSE(Info(rt::db::kInfoIsFLock).asLogical());
    EXPECT_TRUE(OtherLocks(8));
    // A refused file lock leaves no mark.
    EXPECT_FALSE(LockBy(rt::db::kLockFile, 0, 0, true));
    EXPECT_FALSE(Info(rt::db::kInfoIsFLock).asLogical());
    OtherReleases();
    // Unlock of one record keeps the mark; unlock of 0 clears it.
    ASSERT_TRUE(LockBy(rt::db::kLockFile));
    ASSERT_EQ(UnlockRecord(4), 0);
    EXPECT_EQ(Last(), Request20(REQ_UNLOCK, 0, 0, 0, 0, 4));
    EXPECT_TRUE(Info(rt::db::kInfoIsFLock).asLogical());
    EXPECT_FALSE(OtherLocks(8));
    ASSERT_EQ(UnlockRecord(0), 0);
    EXPECT_EQ(Last(), Request20(REQ_UNLOCK, 0, 0, 0, 0, 0));
    EXPECT_FALSE(Info(rt::db::kInfoIsFLock).asLogical());
    EXPECT_TRUE(OtherLocks(8));
}

// A granted file lock names the table's record count: at either end of the i32 range
// the numbers the area derives from it stay in the range.
TEST_F(LocksTest, AFileLockCountAtTheEndsOfTheRangeDoesNotOverflow)
{
    uint32_t count = 0;
    script_ = [&count](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode != REQ_LOCK)
            return std::nullopt;
        return HeaderFrame({0, 0, 0, 0x0001 | 0x0040, 0, 0, 0}, U32(count));
    };
    OpenNumbers(3);
    count = 0x80000000u;
    EXPECT_TRUE(LockBy(rt::db::kLockFile));
    EXPECT_EQ(c_->lastRecNo, INT32_MIN);

    count = uint32_t(INT32_MAX);
    EXPECT_TRUE(LockBy(rt::db::kLockFile));
    EXPECT_EQ(c_->lastRecNo, INT32_MAX - 1);
    // Appends under the file lock count on from there.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(area_->table->append(area_, false), 0);
        EXPECT_EQ(CurrentRecNo(area_), INT32_MAX);
        int32_t n = 0;
        ASSERT_EQ(area_->table->reccount(area_, &n), 0);
        EXPECT_EQ(n, INT32_MAX);
        Item v = Item::integer(i);
        ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
        ASSERT_EQ(area_->table->flush(area_), 0);
    }
    EXPECT_EQ(c_->lastRecNo, INT32_MAX);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(LocksTest, LocksOnThePhantomPositionLeaveItThere)
{
    OpenNumbers(10);
    ASSERT_EQ(area_->table->goBottom(area_), 0);
    ASSERT_EQ(area_->table->skip(area_, 1), 0);
    ASSERT_TRUE(area_->eof);
    ASSERT_EQ(c_->recNo, 11);
    EXPECT_TRUE(LockBy(rt::db::kLockRecordExclusive));
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x0019, 1, 100, 0, 11));
    EXPECT_TRUE(area_->eof);
    // The record lock of the current position: granted with no record to bring.
    EXPECT_TRUE(LockBy(rt::db::kLockRecordAdd, 11));
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x001A, 1, 100, 0, 11));
    EXPECT_TRUE(area_->eof);
    EXPECT_EQ(c_->recNo, 11);
    EXPECT_TRUE(LockBy(rt::db::kLockFile));
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x000C, 1, 100, 0, 11));
    EXPECT_TRUE(area_->eof);
    EXPECT_EQ(c_->lastRecNo, 10);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(LocksTest, GrantMakesMemoTextsBeReadAgain)
{
    Serve({MakeTable("NOTES", {{"ID", ColumnType::Int32, 9, 0, {}}, {"NOTES", ColumnType::Memo, 10, 0, {}}}, 3,
                     [](int r, size_t column) {
                         kelsrv::Value v;
                         v.integer = r;
                         v.text = column == 1 ? "stored" : "";
                         return v;
                     })});
    ASSERT_TRUE(Use("KELNTX", "NOTES"));
    area_ = rt::db::currentArea();
    EXPECT_EQ(FieldGet(2).asText(), "stored");
    {
        auto table = catalogue_->Find("", "NOTES");
        std::lock_guard lock(table->mutex);
        table->data.records[0].values[1].text = "changed";
    }
    const size_t before = RequestCount();
    EXPECT_EQ(FieldGet(2).asText(), "stored");
    EXPECT_EQ(CountOf(REQ_READ_MEMO, before), 0u);
    EXPECT_TRUE(LockBy(rt::db::kLockRecordExclusive));
    EXPECT_EQ(FieldGet(2).asText(), "changed");
    EXPECT_EQ(CountOf(REQ_READ_MEMO, before), 1u);
}

TEST_F(LocksTest, UnlockOfAHotRecordCarriesItsChanges)
{
    OpenNumbers(10);
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    ASSERT_TRUE(LockBy(rt::db::kLockRecordExclusive));
    Item v = Item::integer(55);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    const size_t before = RequestCount();
    ASSERT_EQ(UnlockRecord(2), 0);
    ASSERT_EQ(RequestCount(), before + 1);
    // The change part behind the payload: no key columns, the block of record 2 with one
    // column, code 1, i16 55.
    const Bytes block = Cat({U32(2), U16(1), U16(14), U16(0), U16(0x0001), U16(55)});
    const Bytes payload = Cat({U32(2), U16(0), block});
    const uint16_t length = uint16_t(16 + payload.size());
    EXPECT_EQ(Last(), Cat({{uint8_t(length >> 8), uint8_t(length)},
                           U16(REQ_UNLOCK),
                           U16(7),
                           U16(0),
                           U16(0),
                           U16(1),
                           U16(4),
                           U16(Word(Last(), 14)),
                           payload}));
    EXPECT_FALSE(c_->areaFlags & kAreaFlagHot);
    EXPECT_EQ(Own(), kelsrv::LockOwner(0));
    EXPECT_TRUE(OtherLocks(2));
    OtherReleases();
    ASSERT_EQ(area_->table->go(area_, 1), 0);
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    EXPECT_EQ(N(), 55);
}

TEST_F(LocksTest, ExclusiveAreaHasEveryLockWithoutAsking)
{
    OpenNumbers(10, false);
    ASSERT_EQ(area_->table->go(area_, 2), 0);
    Item v = Item::integer(21);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    const size_t before = RequestCount();
    EXPECT_TRUE(LockBy(rt::db::kLockFile));
    ASSERT_EQ(RequestCount(), before + 1);  // the flush alone
    EXPECT_EQ(Word(Last(), 2), REQ_UPDATE_RECORD);
    EXPECT_TRUE(LockBy(rt::db::kLockRecordAdd, 4));
    ASSERT_EQ(UnlockRecord(0), 0);
    EXPECT_EQ(RequestCount(), before + 1);
    EXPECT_FALSE(Info(rt::db::kInfoIsFLock).asLogical());
    // Every record counts as locked; the current record's deleted mark is known here.
    EXPECT_TRUE(RecInfo(rt::db::kRecLocked, Item::integer(7)).asLogical());
    EXPECT_FALSE(RecInfo(rt::db::kRecDeleted, Item()).asLogical());
    EXPECT_EQ(RequestCount(), before + 1);
}

TEST_F(LocksTest, RawLockAnswersOneForARefusal)
{
    OpenNumbers(10);
    ASSERT_EQ(area_->table->go(area_, 4), 0);
    ASSERT_TRUE(OtherLocks(4));
    EXPECT_EQ(area_->table->rawlock(area_, rt::db::kRawFileLock, 0), 1);
    EXPECT_EQ(Last(), Request20(REQ_LOCK, 0x0004, 1, 100, 0, 4));
    EXPECT_EQ(area_->table->rawlock(area_, rt::db::kRawRecordLock, 0), 1);
    OtherReleases();
    EXPECT_EQ(area_->table->rawlock(area_, rt::db::kRawRecordLock, 0), 0);
    EXPECT_EQ(area_->table->rawlock(area_, rt::db::kRawRecordUnlock, 4), 0);
    EXPECT_EQ(Last(), Request20(REQ_UNLOCK, 0, 0, 0, 0, 4));
    EXPECT_EQ(area_->table->rawlock(area_, rt::db::kRawFileLock, 0), 0);
    EXPECT_TRUE(Info(rt::db::kInfoIsFLock).asLogical());
    EXPECT_EQ(area_->table->rawlock(area_, rt::db::kRawFileUnlock, 0), 0);
    EXPECT_FALSE(Info(rt::db::kInfoIsFLock).asLogical());
    const size_t before = RequestCount();
    EXPECT_EQ(area_->table->rawlock(area_, rt::db::kRawAppendLock, 0), 0);  // the base's
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(LocksTest, RecordInformation)
{
    OpenNumbers(10);
    {
        std::lock_guard lock(Stored().mutex);
        Stored().data.records[5].deleted = true;
    }
    ASSERT_EQ(area_->table->go(area_, 3), 0);
    ASSERT_EQ(area_->table->deleterec(area_), 0);
    size_t before = RequestCount();
    EXPECT_TRUE(RecInfo(rt::db::kRecDeleted, Item()).asLogical());
    EXPECT_TRUE(RecInfo(rt::db::kRecDeleted, Item::integer(0)).asLogical());
    EXPECT_TRUE(RecInfo(rt::db::kRecUpdated, Item()).asLogical());
    EXPECT_FALSE(RecInfo(rt::db::kRecUpdated, Item::integer(4)).asLogical());
    EXPECT_EQ(RecInfo(rt::db::kRecNo, Item::integer(9)).asLong(), 3);
    EXPECT_EQ(RecInfo(rt::db::kRecSize, Item()).asLong(), 1);
    EXPECT_EQ(RequestCount(), before);
    // Another record's deleted mark and any lock the server tells.
    EXPECT_TRUE(RecInfo(rt::db::kRecDeleted, Item::integer(6)).asLogical());
    EXPECT_EQ(Last(), Request20(REQ_REC_STATUS, 0, 1, 0, 0, 6));
    EXPECT_FALSE(RecInfo(rt::db::kRecLocked, Item::integer(8)).asLogical());
    EXPECT_EQ(Last(), Request20(REQ_REC_STATUS, 0, 2, 0, 0, 8));
    ASSERT_TRUE(OtherLocks(8));
    EXPECT_TRUE(RecInfo(rt::db::kRecLocked, Item::integer(8)).asLogical());
    // Holding the file lock, every record counts as locked without asking.
    OtherReleases();
    ASSERT_TRUE(LockBy(rt::db::kLockFile));
    before = RequestCount();
    EXPECT_TRUE(RecInfo(rt::db::kRecLocked, Item::integer(2)).asLogical());
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(LocksTest, AreaInformation)
{
    OpenNumbers(10);
    EXPECT_EQ(Info(rt::db::kInfoDbVersion).asLong(), 4331);
    EXPECT_EQ(Info(rt::db::kInfoMemoExt).asText(), ".DBT");
    EXPECT_EQ(Info(rt::db::kInfoTableExt).asText(), ".DBF");
    EXPECT_EQ(Info(rt::db::kInfoFullPath).asText(), "NUMBERS");
    EXPECT_TRUE(Info(rt::db::kInfoShared).asLogical());
    EXPECT_FALSE(Info(129).asLogical());
    EXPECT_FALSE(Info(1).asLogical());
    EXPECT_FALSE(Info(2).asLogical());
    EXPECT_EQ(Info(3).asLong(), 1);
    EXPECT_EQ(Info(7).asLong(), 1);
    EXPECT_TRUE(Info(4).isDate());
    EXPECT_EQ(Info(4).julian(), 0);
    EXPECT_EQ(Info(5).asText(), "");
    EXPECT_TRUE(Info(6).isNil());
    EXPECT_EQ(Info(rt::db::kInfoAlias).asText(), "NUMBERS");  // the base's
#if KEL_RT_SLOTS == 100
    EXPECT_TRUE(Info(144).asLogical());
    EXPECT_FALSE(Info(146).asLogical());
#endif
}

TEST_F(LocksTest, LockListNamesTheRecordsTheAreaHolds)
{
    OpenNumbers(10);
    ASSERT_TRUE(LockBy(rt::db::kLockRecordAdd, 8));
    ASSERT_TRUE(LockBy(rt::db::kLockRecordAdd, 3));
    ASSERT_TRUE(OtherLocks(5));
    const Item list = rt::call(rt::findFunction("DBRLOCKLIST"), {});
    EXPECT_EQ(Last(), Cat({{0, 16}, U16(REQ_LOCK_LIST), U16(7), U16(0), U16(0), U16(0), U16(0), U16(0)}));
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.len(), 2u);
    EXPECT_EQ(list.elements()[0].asLong(), 3);
    EXPECT_EQ(list.elements()[1].asLong(), 8);
    // A count beyond the frame gives no list: the answer is reported, and is no failure.
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_LOCK_LIST)
            return AnswerFrame(0x0001, Cat({U32(3), U32(9)}), 3, REQ_LOCK_LIST);
        return std::nullopt;
    };
    Item v = Item::array();
    EXPECT_EQ(area_->table->info(area_, rt::db::kInfoGetLockArray, &v), 0);
    EXPECT_TRUE(v.isNil());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1254);
    EXPECT_EQ(errors_[0].description, "General error  (Communication error) ");
    errors_.clear();
    // A failed exchange leaves no list and is no failure.
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_LOCK_LIST)
            return AnswerFrame(0x0002, TextBytes("no"), 0, REQ_LOCK_LIST);
        return std::nullopt;
    };
    EXPECT_TRUE(Info(rt::db::kInfoGetLockArray).isNil());
    EXPECT_EQ(errors_.size(), 1u);
    // So does one whose handler answers 0: the error frame's words are no list.
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_LOCK_LIST)
            return AnswerFrame(0x0002, TextBytes("busy"), 1, REQ_LOCK_LIST);
        return std::nullopt;
    };
    rt::setErrorHandler([this](rt::ErrorObject& e) {
        errors_.push_back(e);
        e.flags |= rt::kErrCanDefault;
        return rt::kAnswerDefault;
    });
    EXPECT_TRUE(Info(rt::db::kInfoGetLockArray).isNil());
    EXPECT_TRUE(rt::call(rt::findFunction("DBRLOCKLIST"), {}).len() == 0);
    EXPECT_EQ(errors_.size(), 3u);
    script_ = nullptr;
}

TEST_F(LocksTest, WithoutAConnectionTheLockLeavesItsResult)
{
    OpenNumbers(10);
    kel::Session().connected = 0;
    EXPECT_TRUE(LockBy(rt::db::kLockRecordExclusive, 0, kNotConnected, true));
    EXPECT_FALSE(LockBy(rt::db::kLockFile, 0, kNotConnected, false));
    EXPECT_EQ(UnlockRecord(0), kNotConnected);
    EXPECT_EQ(area_->table->recInfo(area_, nullptr, rt::db::kRecLocked, nullptr), 1);
    Item v;
    Item six = Item::integer(6);
    EXPECT_EQ(area_->table->recInfo(area_, &six, rt::db::kRecLocked, &v), kNotConnected);
    EXPECT_TRUE(Info(rt::db::kInfoGetLockArray).isNil());
    kel::Session().connected = 1;
}

#if KEL_RT_SLOTS == 100
// Who holds a record's lock: asked of the server without taking or releasing any lock,
// about the record named, not the current one.
TEST_F(LocksTest, LockOwnerIsAskedWithoutTouchingLocks)
{
    OpenNumbers(10);
    ASSERT_TRUE(LockBy(rt::db::kLockRecordAdd, 2));
    ASSERT_TRUE(LockBy(rt::db::kLockRecordAdd, 5));
    ASSERT_EQ(area_->table->go(area_, 7), 0);
    ASSERT_TRUE(OtherLocks(4));
    const kelsrv::LockOwner own = Own();
    const size_t before = RequestCount();
    EXPECT_EQ(RecInfo(rt::db::kRecLockOwner, Item::integer(4), Item::integer(2)).asText(), "KelSession7");
    EXPECT_EQ(Last(), Request20(REQ_LOCK_OWNER, 0, 1, 0, 0, 4));
    EXPECT_EQ(RecInfo(rt::db::kRecLockOwner, Item::integer(4), Item::integer(0)).asText(), "Record lock");
    const std::string date = RecInfo(rt::db::kRecLockOwner, Item::integer(4), Item::integer(1)).asText();
    ASSERT_EQ(date.size(), 8u);
    EXPECT_TRUE(std::all_of(date.begin(), date.end(), ::isdigit));
    EXPECT_TRUE(RecInfo(rt::db::kRecLockOwner, Item::integer(4), Item::integer(3), 1).isNil());
    // Records this area holds, and free ones, have no other owner.
    EXPECT_TRUE(RecInfo(rt::db::kRecLockOwner, Item::integer(2), Item::integer(2), 1).isNil());
    EXPECT_TRUE(RecInfo(rt::db::kRecLockOwner, Item::integer(9), Item::integer(2), 1).isNil());
    EXPECT_EQ(CountOf(REQ_LOCK, before) + CountOf(REQ_UNLOCK, before), 0u);
    EXPECT_EQ(Held(own), (std::vector<int32_t>{2, 5}));
    EXPECT_EQ(Held(kOther), std::vector<int32_t>{4});
    // The record test alone: the current record 7 is free, record 4 is not.
    EXPECT_EQ(area_->table->rawlock(area_, rt::db::kRawRecordTest, 0), 0);
    EXPECT_EQ(area_->table->rawlock(area_, rt::db::kRawRecordTest, 4), 1);
    EXPECT_EQ(Held(own), (std::vector<int32_t>{2, 5}));
}

TEST_F(LocksTest, LockOwnerTextsStayWithinTheirFrame)
{
    OpenNumbers(10);
    Bytes owner;
    script_ = [&owner](const kelsrv::Request& rq) -> std::optional<Bytes> {
        switch (rq.header.requestCode) {
        case REQ_REC_STATUS: return AnswerFrame(0x0001, {}, 1, REQ_REC_STATUS);
        case REQ_LOCK_LIST: return AnswerFrame(0x0001, {}, 0, REQ_LOCK_LIST);
        case REQ_LOCK_OWNER: return owner;
        default: return std::nullopt;
        }
    };
    // Cut inside the date: what there is of it, and no text.
    owner = AnswerFrame(0x0001, Cat({U16(7), U16(0), {'2', '0', '2', '6', '1', '2'}}), 1, REQ_LOCK_OWNER);
    EXPECT_EQ(RecInfo(rt::db::kRecLockOwner, Item::integer(4), Item::integer(1)).asText(), "202612");
    EXPECT_EQ(RecInfo(rt::db::kRecLockOwner, Item::integer(4), Item::integer(0)).asText(), "");
    // A text without its NUL ends with the frame.
    owner = AnswerFrame(0x0001, Cat({U16(7), U16(0), TextBytes("20261215"), {'H', 'e', 'l', 'd'}}), 1, REQ_LOCK_OWNER);
    EXPECT_EQ(RecInfo(rt::db::kRecLockOwner, Item::integer(4), Item::integer(0)).asText(), "Held");
    // No owner named.
    owner = AnswerFrame(0x0001, {}, 0, REQ_LOCK_OWNER);
    EXPECT_TRUE(RecInfo(rt::db::kRecLockOwner, Item::integer(4), Item::integer(2), 1).isNil());
    script_ = nullptr;
}
#endif

}  // namespace
}  // namespace clienttest
