// Moves and record updates against the stand-in server's table answers: the frames
// they send, byte by byte, and the state they leave.
#include "client/drivers/client_area.h"
#include "client/navigation/position.h"
#include "client/session/session_state.h"
#include "platform/runtime/error.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace clienttest {
namespace {

using namespace kel;
using rt::Item;

Bytes U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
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

TEST_F(NavigationTest, SkipSendsCountAndCursorAndRecCountAsksOnlyInSharedAreas)
{
    OpenNumbers(30);
    ASSERT_EQ(area_->table->skip(area_, -1), 0);  // from the first record: BOF, from the server
    bool bof = false;
    area_->table->bof(area_, &bof);
    EXPECT_TRUE(bof);
    ASSERT_EQ(area_->table->goBottom(area_), 0);
    ASSERT_EQ(area_->table->skip(area_, -3), 0);
    EXPECT_EQ(RecNo(), 27);
    const size_t before = RequestCount();
    int32_t count = 0;
    ASSERT_EQ(area_->table->reccount(area_, &count), 0);
    EXPECT_EQ(count, 30);
    ASSERT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(Last(), Frame(REQ_REC_COUNT, 0, 0, 0, 0, {}));
    rt::db::closeAllAreas();

    ASSERT_TRUE(Use("KELNTX", "NUMBERS", false));
    area_ = rt::db::currentArea();
    const size_t exclusive = RequestCount();
    ASSERT_EQ(area_->table->reccount(area_, &count), 0);
    EXPECT_EQ(RequestCount(), exclusive);  // counts lastRecNo without a request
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

TEST_F(NavigationTest, AFailedFlushKeepsTheChangesForTheNextOne)
{
    OpenNumbers(6);
    Item v = Item::integer(77);
    ASSERT_EQ(area_->table->putValue(area_, 1, &v), 0);
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_GO_TO)
            return AnswerFrame(0x0002, {'n', 'o', 0}, 0, 1001);
        return std::nullopt;
    };
    EXPECT_NE(area_->table->go(area_, 4), 0);
    EXPECT_EQ(errors_.size(), 1u);
    EXPECT_TRUE(kel::AsClient(area_)->areaFlags & kel::kAreaFlagHot);
    script_ = nullptr;
    ASSERT_EQ(area_->table->go(area_, 4), 0);
    EXPECT_EQ(Word(Last(), 10), 1);
    ASSERT_EQ(area_->table->go(area_, 1), 0);
    EXPECT_EQ(N(), 77);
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

}  // namespace
}  // namespace clienttest
