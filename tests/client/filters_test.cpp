// Filters, relations and locate on client areas against the stand-in server's table
// answers: the filter frames byte by byte, the filter the client, the runtime and the
// server keep after a set or clear that failed, and the lazy positioning of related areas.
#include "client/drivers/client_area.h"
#include "client/filters/compare_values.h"
#include "client/session/session_state.h"
#include "platform/runtime/error.h"
#include "platform/runtime/set.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace clienttest {
namespace {

using namespace kel;
using rt::Item;
using rt::db::Area;

// A request frame as the peer receives it: big-endian length, then the little-endian words.
Bytes Frame(uint16_t code, uint16_t areaIndex, uint16_t flags, uint16_t a10, uint16_t a12, uint16_t a14,
            const Bytes& payload)
{
    // The length counts the 16 header bytes plus the payload and is written high byte first; a
    // 9-byte payload, for example, gives 25, written as 0x00, 0x19.
    const size_t length = 16 + payload.size();
    // The words follow in this order: code, the client id read from the current session, area
    // index at offset 6 (the word SentFor filters on), flags, then the argument words at offsets
    // 10, 12 and 14.
    return Cat({{uint8_t(length >> 8), uint8_t(length)},
                U16(code),
                U16(kel::Session().clientId),
                U16(areaIndex),
                U16(flags),
                U16(a10),
                U16(a12),
                U16(a14),
                payload});
}

// PEOPLE: NAME character 10 and AGE int32; record r is "P<r>", aged 30 + r.
kelsrv::Table People(int records)
{
    // The generator ignores the column index and fills both the text and the integer of every
    // value. Record r is aged 30 + r, so AgeAbove(35) keeps records 6 to 8 of eight.
    return MakeTable("PEOPLE", {{"NAME", ColumnType::Character, 10, 0, {}}, {"AGE", ColumnType::Int32, 4, 0, {}}},
                     records, [](int r, size_t) {
                         kelsrv::Value v;
                         v.text = "P" + std::to_string(r);
                         v.integer = 30 + r;
                         return v;
                     });
}

// A table of two int32 columns: N the record number, REF the record of the next table
// in the chain (record r refers to record `records` + 1 - r).
kelsrv::Table Linked(std::string name, int records)
{
    return MakeTable(std::move(name), {{"N", ColumnType::Int32, 4, 0, {}}, {"REF", ColumnType::Int32, 4, 0, {}}},
                     records, [records](int r, size_t c) {
                         kelsrv::Value v;
                         // Column 0 (N) gets r and column 1 (REF) gets records + 1 - r. With 10
                         // records, record 3 refers to 8 and record 8 refers back to 3; the
                         // relation tests trace these numbers through three tables.
                         v.integer = c == 0 ? r : records + 1 - r;
                         return v;
                     });
}

// A block that reads column `column` of the area the runtime has selected.
Item FieldBlock(uint16_t column)
{
    // The block reads from whatever area is current when it runs, so one block serves any parent
    // it is evaluated for. Column numbers count from 1, as Value(a, 1) returning N shows.
    return Item::block([column](std::span<Item>) {
        Area* a = rt::db::currentArea();
        Item v;
        a->table->getValue(a, column, &v);
        return v;
    });
}

// Reads column 2, AGE, of the selected area. With ages of 30 + r, AgeAbove(35) is true from record
// 6 on and AgeAbove(36) from record 7 on.
Item AgeAbove(int32_t age)
{
    return Item::block([age](std::span<Item>) {
        Area* a = rt::db::currentArea();
        Item v;
        a->table->getValue(a, 2, &v);
        return Item::logical(v.asLong() > age);
    });
}

// Each test opens its tables against the test server and collects every runtime error in errors_
// through a handler. It then drives area_ directly through its table's methods, so the client's
// flags, its filter text and the frames it sent can all be checked.
class FiltersTest : public TableTest {
protected:
    // A seek of `key` and where it ends: found or not, on record `recNo` (0: the end of data).
    void ExpectSeek(Item key, bool soft, bool found, int32_t recNo)
    {
        // A nonzero return from the seek fails the test at once. Eof is expected exactly when
        // recNo is 0, and the record number is compared only otherwise.
        ASSERT_EQ(area_->table->seek(area_, soft, &key, false), 0);
        EXPECT_EQ(area_->found, found);
        EXPECT_EQ(area_->eof, recNo == 0);
        if (recNo) {
            EXPECT_EQ(AsClient(area_)->recNo, recNo);
        }
    }
    void OpenPeople(int records)
    {
        Serve({People(records)});
        ASSERT_TRUE(Use("KELNTX", "PEOPLE"));
        area_ = rt::db::currentArea();
        // Errors are collected only from here on; a failed open shows up through the assertion on
        // Use instead.
        CatchErrors();
    }
    void CatchErrors()
    {
        errors_.clear();
        // Each error is copied into errors_ and answered with kAnswerBreak.
        // RefusalsAnsweredZeroByTheHandlerAreNoSuccess installs its own handler, which answers
        // default instead.
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e);
            return rt::kAnswerBreak;
        });
    }
    rt::db::Result SetFilter(const std::string& text, Item block)
    {
        Item t = Item::text(text);
        // The block and the text are passed as pointers to this call's locals; the third field
        // stays false for every filter these tests set.
        rt::db::FilterInfo f{&block, &t, false};
        return area_->table->setFilter(area_, &f);
    }
    std::string FilterText()
    {
        Item v;
        area_->table->filterText(area_, &v);
        return v.asText();
    }
    // Both bits set means the server took the filter. kAreaFlagFilter alone means the client
    // evaluates the block, as the refused filter and the too-long filter below show.
    uint32_t FilterFlags() { return AsClient(area_)->areaFlags & (kAreaFlagFilter | kAreaFlagServerFilter); }
    // The record numbers from the top to the end, and from the bottom back to the top.
    std::vector<int32_t> Walk(bool backward = false)
    {
        std::vector<int32_t> seen;
        backward ? area_->table->goBottom(area_) : area_->table->goTop(area_);
        // The walk stops at the end (or at the beginning when backward) or after 100 records, so a
        // filter that never reaches the end fails the comparison instead of looping.
        while (!(backward ? area_->bof : area_->eof) && seen.size() < 100) {
            seen.push_back(AsClient(area_)->recNo);
            area_->table->skip(area_, backward ? -1 : 1);
        }
        return seen;
    }
    // The most recent request frame the test server received.
    Bytes Last() { return Requests().back(); }

    Area* area_ = nullptr;
    std::vector<rt::ErrorObject> errors_;
};

TEST_F(FiltersTest, FilterTheServerTakesIsSetAndClearedWithTheseFrames)
{
    OpenPeople(8);
    // The epoch set here travels in the a12 word of the set-filter frame.
    rt::setSet(rt::Set::Epoch, Item::integer(1950));
    // The area stands on record 3, which the filter rejects; after the set, the cache count is
    // expected to be 0.
    ASSERT_EQ(area_->table->go(area_, 3), 0);
    ASSERT_EQ(SetFilter("AGE > 35", AgeAbove(35)), 0);
    // A set is sent with flags 2 and the filter text as payload, and the a10 and a14 words stay 0.
    EXPECT_EQ(Last(), Frame(REQ_SET_FILTER, 0, 2, 0, 1950, 0, TextBytes("AGE > 35")));
    EXPECT_EQ(FilterFlags(), kAreaFlagFilter | kAreaFlagServerFilter);
    EXPECT_EQ(AsClient(area_)->cacheCount, 0);
    EXPECT_EQ(FilterText(), "AGE > 35");
    // Ages 36 to 38 pass with the server filtering, in both directions.
    EXPECT_EQ(Walk(), (std::vector<int32_t>{6, 7, 8}));
    EXPECT_EQ(Walk(true), (std::vector<int32_t>{8, 7, 6}));

    ASSERT_EQ(area_->table->clearFilter(area_), 0);
    // A clear is sent with flags 1, no payload and all argument words 0. It drops the flag bits,
    // the text and the block on the client.
    EXPECT_EQ(Last(), Frame(REQ_SET_FILTER, 0, 1, 0, 0, 0, {}));
    EXPECT_EQ(FilterFlags(), 0u);
    EXPECT_EQ(FilterText(), "");
    EXPECT_EQ(area_->filterBlock, nullptr);
    EXPECT_EQ(Walk().size(), 8u);

    // Without a filter nothing is sent.
    const size_t before = RequestCount();
    // With no filter left, a second clear is handled locally, so the request count must not move.
    ASSERT_EQ(area_->table->clearFilter(area_), 0);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(FiltersTest, FilterTheServerRefusesIsEvaluatedByTheClientWithTheAnswersColumns)
{
    OpenPeople(8);
    // Set requests (flags 2) are answered with code 0x0001 and two words, and the clear (flags 1)
    // with two other words. Any other request falls through to the test server's own answer.
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode != REQ_SET_FILTER)
            return std::nullopt;
        if (rq.header.requestFlags == 2)
            return AnswerFrame(0x0001, Cat({U16(0x0004), U16(0x0100)}), 0, REQ_SET_FILTER);
        return AnswerFrame(0x0001, Cat({U16(0x0000), U16(0x0080)}), 0, REQ_SET_FILTER);
    };
    // With this answer only kAreaFlagFilter stays set, and the client evaluates AgeAbove(35)
    // itself.
    ASSERT_EQ(SetFilter("VAL(STR(AGE)) > 35", AgeAbove(35)), 0);
    EXPECT_EQ(FilterFlags(), kAreaFlagFilter);
    const ColumnSlot* cols = AsClient(area_)->columns;
    // The two answer words are applied by position, the first to column 0 and the second to column
    // 1, and transferCount becomes 2.
    EXPECT_TRUE(cols[0].flags & ColumnFlags::Map0004);
    EXPECT_TRUE(cols[1].flags & ColumnFlags::Map0100);
    EXPECT_EQ(AsClient(area_)->transferCount, 2);
    EXPECT_EQ(Walk(), (std::vector<int32_t>{6, 7, 8}));
    EXPECT_EQ(Walk(true), (std::vector<int32_t>{8, 7, 6}));

    ASSERT_EQ(area_->table->clearFilter(area_), 0);
    // The clear's answer replaces them: the set's bits are gone and column 1 carries the clear's
    // Map0080.
    EXPECT_FALSE(cols[0].flags & ColumnFlags::Map0004);
    EXPECT_FALSE(cols[1].flags & ColumnFlags::Map0100);
    EXPECT_TRUE(cols[1].flags & ColumnFlags::Map0080);
    EXPECT_EQ(FilterFlags(), 0u);
    EXPECT_EQ(Walk().size(), 8u);
}

TEST_F(FiltersTest, RefusedSetLeavesNoFilterAndRefusedClearKeepsIt)
{
    OpenPeople(8);
    bool refuse = true;
    // Answer code 0x0002 with a message counts as a refusal. With refuse false, the default answer
    // lets the request through.
    script_ = [&refuse](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_SET_FILTER && refuse)
            return AnswerFrame(0x0002, TextBytes("no filter"), 0, REQ_SET_FILTER);
        return std::nullopt;
    };
    // A refused set returns nonzero, raises exactly one error and leaves no filter behind: no flag
    // bits, no text, no block, and all 8 records walk.
    EXPECT_NE(SetFilter("AGE > 35", AgeAbove(35)), 0);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(FilterFlags(), 0u);
    EXPECT_EQ(FilterText(), "");
    EXPECT_EQ(area_->filterBlock, nullptr);
    EXPECT_EQ(Walk().size(), 8u);

    refuse = false;
    ASSERT_EQ(SetFilter("AGE > 35", AgeAbove(35)), 0);
    refuse = true;
    // A refused clear keeps the filter on every side (flags, text and block), and the walk still
    // shows records 6 to 8.
    EXPECT_NE(area_->table->clearFilter(area_), 0);
    EXPECT_EQ(errors_.size(), 2u);
    EXPECT_EQ(FilterFlags(), kAreaFlagFilter | kAreaFlagServerFilter);
    EXPECT_EQ(FilterText(), "AGE > 35");
    EXPECT_NE(area_->filterBlock, nullptr);
    EXPECT_EQ(Walk(), (std::vector<int32_t>{6, 7, 8}));
}

// A refusal whose error handler answers 0 is still a refusal: its frame is no column map.
TEST_F(FiltersTest, RefusalsAnsweredZeroByTheHandlerAreNoSuccess)
{
    OpenPeople(8);
    bool refuse = true;
    script_ = [&refuse](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_SET_FILTER && refuse)
            return AnswerFrame(0x0002, TextBytes("no filter here"), 0, REQ_SET_FILTER);
        return std::nullopt;
    };
    // This handler marks the error as able to default and answers kAnswerDefault; that answer must
    // not turn the refusal into a success.
    rt::setErrorHandler([this](rt::ErrorObject& e) {
        errors_.push_back(e);
        e.flags |= rt::kErrCanDefault;
        return rt::kAnswerDefault;
    });
    // A snapshot of both columns' flags, taken to show afterwards that the refusal frame was not
    // read as a column map.
    const std::array<uint16_t, 2> flags{AsClient(area_)->columns[0].flags, AsClient(area_)->columns[1].flags};
    EXPECT_NE(SetFilter("AGE > 35 .AND. NAME <> 'X'", AgeAbove(35)), 0);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(FilterFlags(), 0u);
    EXPECT_EQ(area_->filterBlock, nullptr);
    EXPECT_EQ(AsClient(area_)->columns[0].flags, flags[0]);
    EXPECT_EQ(AsClient(area_)->columns[1].flags, flags[1]);
    EXPECT_EQ(Walk().size(), 8u);

    refuse = false;
    ASSERT_EQ(SetFilter("AGE > 35", AgeAbove(35)), 0);
    refuse = true;
    // A clear behaves the same way: it stays refused even under this handler, and the server
    // filter stays in place.
    EXPECT_NE(area_->table->clearFilter(area_), 0);
    EXPECT_EQ(errors_.size(), 2u);
    EXPECT_EQ(FilterFlags(), kAreaFlagFilter | kAreaFlagServerFilter);
    EXPECT_EQ(Walk(), (std::vector<int32_t>{6, 7, 8}));
}

TEST_F(FiltersTest, LongFilterTextGrowsTheBuffersOrStaysWithTheClient)
{
    OpenPeople(8);
    // Past the buffers' first 8192 bytes: they grow and the whole text is sent.
    const std::string longer = "AGE > 35" + std::string(9000, ' ');
    // 9008 characters pass the 8192 bytes the buffers start with, yet still fit under a frame's
    // 16-bit length.
    ASSERT_EQ(SetFilter(longer, AgeAbove(35)), 0);
    const Bytes f = Last();
    // The frame is the 16-byte header plus TextBytes of the text, which is one byte longer than
    // the text itself.
    ASSERT_EQ(f.size(), 16 + longer.size() + 1);
    EXPECT_EQ(Bytes(f.begin() + 16, f.end()), TextBytes(longer));
    EXPECT_EQ(FilterFlags(), kAreaFlagFilter | kAreaFlagServerFilter);
    ASSERT_EQ(area_->table->clearFilter(area_), 0);

    // No frame holds this one: nothing is sent, the client evaluates it.
    const std::string tooLong = "AGE > 36" + std::string(65535, ' ');
    // 8 + 65535 characters plus a 16-byte header exceed a 16-bit length. The filter therefore
    // stays on the client, with no request and no error.
    const size_t before = RequestCount();
    ASSERT_EQ(SetFilter(tooLong, AgeAbove(36)), 0);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(FilterFlags(), kAreaFlagFilter);
    EXPECT_EQ(FilterText(), tooLong);
    // AgeAbove(36) keeps ages 37 and 38, which are records 7 and 8.
    EXPECT_EQ(Walk(), (std::vector<int32_t>{7, 8}));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(FiltersTest, ClientFilterRunsInItsOwnAreaWhicheverIsSelected)
{
    // PEOPLE opens in area 1 and NUMBERS in area 2. Area 2 stays selected while area_ keeps
    // pointing at PEOPLE.
    Serve({People(8), Numbers(3)});
    ASSERT_TRUE(Use("KELNTX", "PEOPLE"));
    area_ = rt::db::currentArea();
    ASSERT_TRUE(Use("KELNTX", "NUMBERS"));
    CatchErrors();
    const size_t before = RequestCount();
    ASSERT_EQ(SetFilter("", AgeAbove(35)), 0);  // no text: the client's alone
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(FilterFlags(), kAreaFlagFilter);
    // AgeAbove reads the current area, so getting records 6 to 8 shows that the client evaluates
    // the filter in PEOPLE. The check that follows shows area 2 selected again afterwards.
    EXPECT_EQ(Walk(), (std::vector<int32_t>{6, 7, 8}));
    EXPECT_EQ(Walk(true), (std::vector<int32_t>{8, 7, 6}));
    EXPECT_EQ(rt::db::currentAreaNo(), 2);
    EXPECT_TRUE(errors_.empty());
}

// A seek whose record the client filter rejects goes on to the next accepted record and
// finds the key only when that record carries it.
TEST_F(FiltersTest, SeekUnderAClientFilterComparesTheKeyOfTheAcceptedRecord)
{
    kelsrv::Table t = People(8);
    // AGEIDX orders on AGE. It is added to the area's order list by name and then focused as order
    // 1.
    t.orders.push_back({1, "AGEIDX", "AGE", 1, nullptr});
    Serve({t});
    ASSERT_TRUE(Use("KELNTX", "PEOPLE"));
    area_ = rt::db::currentArea();
    CatchErrors();
    Item bag = Item::text("AGEIDX");
    Item one = Item::integer(1);
    Item result;
    rt::db::OrderInfo add{&bag, nullptr, &result, nullptr};
    ASSERT_EQ(area_->table->orderListAdd(area_, &add), 0);
    rt::db::OrderInfo focus{nullptr, &one, &result, nullptr};
    ASSERT_EQ(area_->table->orderListFocus(area_, &focus), 0);
    ASSERT_NE(AsClient(area_)->focusOrder, -1);
    // The filter keeps even ages, that is records 2, 4, 6 and 8 (ages 32 to 38).
    ASSERT_EQ(SetFilter("", Item::block([](std::span<Item>) {
                            Area* a = rt::db::currentArea();
                            Item v;
                            a->table->getValue(a, 2, &v);
                            return Item::logical(v.asLong() % 2 == 0);
                        })),
              0);
    struct Case {
        int32_t key;
        bool soft;
        bool found;
        int32_t recNo;  // 0: the end of data
    };
    // 34 is record 4's age and passes. A soft seek of 33 lands on record 3, which is rejected,
    // moves on to record 4 and reports not found because 34 differs. A hard seek of 33 ends at the
    // end of data.
    for (const Case c : {Case{34, false, true, 4}, Case{33, true, false, 4}, Case{33, false, false, 0}}) {
        SCOPED_TRACE(c.key);
        ExpectSeek(Item::integer(c.key), c.soft, c.found, c.recNo);
    }
    EXPECT_TRUE(errors_.empty());
}

// An order whose key the server leaves to the client: received records carry no value
// of its key column, so the seek's check evaluates the key itself, both in the area that
// created the order and in one that opened it.
TEST_F(FiltersTest, SeekUnderAClientFilterEvaluatesAKeyTheClientComputes)
{
    OpenPeople(8);
    // The order's key LOWER(NAME) gives keys p1 to p8, and one key column is expected on the area
    // afterwards.
    std::vector<Item> create{Item::text("LNAME"), Item(), Item::text("LOWER(NAME)")};
    rt::callByName("ORDCREATE", create);
    ASSERT_TRUE(errors_.empty());
    ASSERT_EQ(AsClient(area_)->keyColumnCount, 1);
    for (bool reopened : {false, true}) {
        SCOPED_TRACE(reopened);
        // The second pass closes and reopens the table and adds the order by name, so the area
        // holds no compiled key for it.
        if (reopened) {
            rt::callByName("DBCLOSEAREA", {});
            ASSERT_TRUE(Use("KELNTX", "PEOPLE"));
            area_ = rt::db::currentArea();
            std::vector<Item> add{Item::text("LNAME")};
            rt::callByName("ORDLISTADD", add);
            ASSERT_NE(AsClient(area_)->focusOrder, -1);
            ASSERT_EQ(AsClient(area_)->orders[0].compiledKey, nullptr);
        }
        ASSERT_EQ(SetFilter("", AgeAbove(33)), 0);  // P3 and lower are hidden
        struct Case {
            const char* key;
            bool soft, found;
            int32_t recNo;  // 0: the end of data
        };
        // Records 4 to 8 are visible. p5 is found. A soft p2 skips the rejected p2 and p3 and
        // lands on p4, not found. A hard p2 ends at eof. p8 is the last key and is found. A soft
        // p9 lies past every key and ends at eof.
        for (const Case c : {Case{"p5", false, true, 5}, Case{"p2", true, false, 4}, Case{"p2", false, false, 0},
                             Case{"p8", true, true, 8}, Case{"p9", true, false, 0}}) {
            SCOPED_TRACE(std::string(c.key) + (c.soft ? " soft" : ""));
            ExpectSeek(Item::text(c.key), c.soft, c.found, c.recNo);
        }
        EXPECT_TRUE(errors_.empty());
    }
}

TEST_F(FiltersTest, ForwardOnlyAreaRefusesFilterLocateAndRelation)
{
    OpenPeople(3);
    // A second area on PEOPLE under the alias OTHER serves as the relation's child. It is now
    // selected, but every call below names area_.
    ASSERT_TRUE(Use("KELNTX", "PEOPLE", true, "OTHER"));
    Area* other = rt::db::currentArea();
    // The forward-only bit is set directly on the client area, without any request.
    AsClient(area_)->areaFlags |= kAreaFlagForwardOnly;
    const size_t before = RequestCount();
    EXPECT_NE(SetFilter("AGE > 35", AgeAbove(35)), 0);
    rt::db::ScopeInfo scope{};
    EXPECT_NE(area_->table->setLocate(area_, &scope), 0);
    Item block = FieldBlock(2);
    Item text = Item::text("AGE");
    rt::db::RelInfo rel{&block, &text, false, false, area_, other, nullptr};
    EXPECT_NE(area_->table->setRel(area_, &rel), 0);
    // Filter, locate and relation each raise one error with the same sub code and an empty
    // operation. They send nothing and store neither a filter block nor a relation.
    ASSERT_EQ(errors_.size(), 3u);
    for (const rt::ErrorObject& e : errors_) {
        EXPECT_EQ(e.subCode, 1257);
        EXPECT_EQ(e.operation, "");
    }
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(area_->filterBlock, nullptr);
    EXPECT_EQ(area_->relations, nullptr);
}

class RelationsTest : public FiltersTest {
protected:
    // PARENT, CHILD and GRAND in areas 1 to 3, each related to the next by its REF column.
    void OpenChain(int records)
    {
        // Areas 1 to 3 carry area indexes 0 to 2 in their frames, so the child's requests carry
        // index 1 and the grandchild's index 2.
        Serve({Linked("PARENT", records), Linked("CHILD", records), Linked("GRAND", records)});
        for (const char* name : {"PARENT", "CHILD", "GRAND"}) {
            ASSERT_TRUE(Use("KELNTX", name));
            areas_.push_back(rt::db::currentArea());
        }
        CatchErrors();
        Relate(areas_[0], areas_[1]);
        Relate(areas_[1], areas_[2]);
        // Use left GRAND selected; selecting area 1 starts each test on the parent.
        rt::db::selectArea(1);
    }
    void Relate(Area* parent, Area* child)
    {
        // The relation's key block reads column 2, REF, of the area it is evaluated in.
        Item block = FieldBlock(2);
        Item text = Item::text("REF");
        rt::db::RelInfo rel{&block, &text, false, false, parent, child, nullptr};
        ASSERT_EQ(parent->table->setRel(parent, &rel), 0);
    }
    // The requests sent since `from` for area index `index`.
    std::vector<Bytes> SentFor(size_t from, uint16_t index)
    {
        std::vector<Bytes> out;
        const std::vector<Bytes> all = Requests();
        // Keeps only the frames whose area-index word, at offset 6, matches.
        for (size_t i = from; i < all.size(); ++i)
            if (Word(all[i], 6) == index)
                out.push_back(all[i]);
        return out;
    }
    int32_t Value(Area* a, uint16_t column)
    {
        Item v;
        // A failed read is reported without stopping the test, and the value is cut to 32 bits.
        EXPECT_EQ(a->table->getValue(a, column, &v), 0);
        return int32_t(v.asLong());
    }

    std::vector<Area*> areas_;
};

TEST_F(RelationsTest, ParentSkipLeavesChildrenPendingUntilTheyAreRead)
{
    OpenChain(10);
    Area* parent = areas_[0];
    Area* child = areas_[1];
    Area* grand = areas_[2];
    ASSERT_EQ(parent->table->goTop(parent), 0);
    size_t from = RequestCount();
    // The parent moves to record 3. Neither the child nor the grandchild gets a request; both are
    // only marked pending.
    ASSERT_EQ(parent->table->skip(parent, 2), 0);
    EXPECT_EQ(Value(parent, 1), 3);
    EXPECT_TRUE(SentFor(from, 1).empty());
    EXPECT_TRUE(SentFor(from, 2).empty());
    EXPECT_EQ(AsClient(child)->relPending, 1);
    EXPECT_EQ(AsClient(grand)->relPending, 1);

    // The child's first read positions it: a go-to the record the parent's REF names.
    from = RequestCount();
    // Parent record 3 of 10 has REF 10 + 1 - 3 = 8, so the child's only request is a go-to record
    // 8. The a14 word is copied from the frame sent instead of being checked.
    EXPECT_EQ(Value(child, 1), 8);
    std::vector<Bytes> sent = SentFor(from, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Frame(REQ_GO_TO, 1, 0, 0, 0, Word(sent[0], 14), U32(8)));
    EXPECT_EQ(AsClient(child)->relPending, 0);
    EXPECT_TRUE(SentFor(from, 2).empty());

    // The grandchild follows the child's REF (3) when it is read.
    from = RequestCount();
    // Child record 8 has REF 10 + 1 - 8 = 3, so the grandchild goes to record 3.
    EXPECT_EQ(Value(grand, 1), 3);
    sent = SentFor(from, 2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Frame(REQ_GO_TO, 2, 0, 0, 0, Word(sent[0], 14), U32(3)));

    // Reading the grandchild first resolves the whole chain.
    ASSERT_EQ(parent->table->skip(parent, 3), 0);
    // The parent is now on record 6, with REF 5. Reading the grandchild first positions the child
    // on 5, whose REF is 6, so the grandchild lands on 6.
    EXPECT_EQ(Value(grand, 1), 6);
    EXPECT_EQ(Value(child, 1), 5);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(RelationsTest, ChildOfAParentAtTheEndGoesToItsEnd)
{
    OpenChain(4);
    Area* parent = areas_[0];
    Area* child = areas_[1];
    // Skipping past the last record leaves the parent at eof.
    ASSERT_EQ(parent->table->goBottom(parent), 0);
    ASSERT_EQ(parent->table->skip(parent, 1), 0);
    ASSERT_TRUE(parent->eof);
    const size_t from = RequestCount();
    bool eof = false;
    // Asking for the child's eof resolves the pending relation. The child's first request is a
    // go-bottom, and none of its requests is a go-to.
    ASSERT_EQ(child->table->eof(child, &eof), 0);
    EXPECT_TRUE(eof);
    for (const Bytes& f : SentFor(from, 1))
        EXPECT_NE(Word(f, 2), REQ_GO_TO);
    EXPECT_EQ(Word(SentFor(from, 1).at(0), 2), REQ_GO_BOTTOM);
}

TEST_F(RelationsTest, ChangesOfTheChildAreSentWhenTheParentMoves)
{
    OpenChain(5);
    Area* parent = areas_[0];
    Area* child = areas_[1];
    ASSERT_EQ(parent->table->goTop(parent), 0);
    // Parent record 1 of 5 has REF 5, so the child stands on record 5, whose N is 5.
    EXPECT_EQ(Value(child, 1), 1 + 4);
    Item v = Item::integer(77);
    // Writing 77 into the child's N leaves a change pending in the client.
    ASSERT_EQ(child->table->putValue(child, 1, &v), 0);
    const size_t from = RequestCount();
    // Moving the parent sends exactly one child frame, the record update, and no repositioning
    // yet. The go-to record 5 that follows reads back 77.
    ASSERT_EQ(parent->table->skip(parent, 1), 0);
    const std::vector<Bytes> sent = SentFor(from, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Word(sent[0], 2), REQ_UPDATE_RECORD);
    ASSERT_EQ(child->table->go(child, 5), 0);
    EXPECT_EQ(Value(child, 1), 77);
}

TEST_F(RelationsTest, ClearingTheRelationPositionsAPendingChildAndTheFunctionsReportIt)
{
    OpenChain(6);
    Area* parent = areas_[0];
    Area* child = areas_[1];
    // The parent's relation reports its text REF and its target area 2. Asking for relation 2
    // gives 0, since area 1 holds only one relation.
    EXPECT_EQ(rt::callByName("DBRELATION").asText(), "REF");
    EXPECT_EQ(rt::callByName("DBRSELECT").asLong(), 2);
    Item two = Item::integer(2);
    EXPECT_EQ(rt::callByName("DBRSELECT", {&two, 1}).asLong(), 0);
    ASSERT_EQ(parent->table->go(parent, 2), 0);
    ASSERT_EQ(AsClient(child)->relPending, 1);
    // Clearing the relation positions the pending child first: parent record 2 of 6 has REF 6 + 1
    // - 2 = 5.
    ASSERT_EQ(parent->table->clearRel(parent), 0);
    EXPECT_EQ(AsClient(child)->relPending, 0);
    EXPECT_EQ(AsClient(child)->recNo, 5);
    // Afterwards the functions see no relation, and moving the parent no longer marks the child
    // pending.
    EXPECT_EQ(rt::callByName("DBRELATION").asText(), "");
    EXPECT_EQ(rt::callByName("DBRSELECT").asLong(), 0);
    ASSERT_EQ(parent->table->skip(parent, 1), 0);
    EXPECT_EQ(AsClient(child)->relPending, 0);
}

TEST_F(FiltersTest, DbFilterAndLocateThroughTheLanguage)
{
    OpenPeople(9);
    Item block = AgeAbove(36);
    Item text = Item::text("AGE > 36");
    std::array<Item, 2> args{block, text};
    // DBSETFILTER takes the block and the text as arguments. The server accepts this text, so both
    // flag bits are set.
    rt::callByName("DBSETFILTER", args);
    EXPECT_EQ(rt::callByName("DBFILTER").asText(), "AGE > 36");
    EXPECT_EQ(FilterFlags(), kAreaFlagFilter | kAreaFlagServerFilter);
    rt::callByName("DBCLEARFILTER");
    EXPECT_EQ(rt::callByName("DBFILTER").asText(), "");

    // The locate condition keeps ages divisible by 3. Since 30 is itself divisible by 3, that
    // means records 3, 6 and 9 of nine.
    std::array<Item, 1> locate{Item::block([](std::span<Item>) {
        Area* a = rt::db::currentArea();
        Item v;
        a->table->getValue(a, 2, &v);
        return Item::logical(v.asLong() % 3 == 0);
    })};
    EXPECT_TRUE(rt::callByName("__DBLOCATE", locate).asLogical());
    EXPECT_EQ(AsClient(area_)->recNo, 3);
    EXPECT_TRUE(rt::callByName("__DBCONTINUE").asLogical());
    EXPECT_EQ(AsClient(area_)->recNo, 6);
    EXPECT_TRUE(rt::callByName("__DBCONTINUE").asLogical());
    EXPECT_EQ(AsClient(area_)->recNo, 9);
    // After record 9 there is no further match, so __DBCONTINUE answers false and leaves the area
    // at eof.
    EXPECT_FALSE(rt::callByName("__DBCONTINUE").asLogical());
    EXPECT_TRUE(area_->eof);
    EXPECT_TRUE(errors_.empty());
}

// One comparison: CompareValues(a, b, decimals) must give expected. decimals is -1 wherever no
// rounding is involved, including the unrounded comparison of 1.004 with 1.0.
struct CompareCase {
    Item a;
    Item b;
    int decimals;
    int expected;
};

TEST(CompareValues, ComparesAsTheSeekComparesKeys)
{
    // Text compares only as far as b's length, so ABC against AB gives 0. Bytes compare as signed
    // chars, so 0x90 (-112) against 0x10 gives -112 - 16 = -128.
    const CompareCase cases[] = {
        {Item::text("ABC"), Item::text("AB"), -1, 0},
        {Item::text("AB"), Item::text("ABC"), -1, -1},
        {Item::text("AB"), Item::text("AC"), -1, -1},
        {Item::text("B\x90"), Item::text("B\x10"), -1, int(int8_t(0x90)) - 0x10},
        {Item::number(1.004, 10, 3), Item::number(1.0, 10, 1), 2, 0},
        {Item::number(1.004, 10, 3), Item::number(1.0, 10, 1), -1, 1},
        {Item::integer(7), Item::number(7.4, 5, 1), 2, 0},
        {Item::integer(7), Item::number(7.6, 5, 1), 2, -1},
        {Item::longNum(7), Item::number(7.4, 5, 1), 2, -1},
        {Item::integer(9), Item::integer(3), 0, 1},
        {Item::integer(INT32_MAX), Item::number(1e12, 13, 0), 0, -1},  // doubles beyond an i32 key
        {Item::integer(INT32_MIN), Item::number(-1e12, 13, 0), 0, 1},
        {Item::integer(5), Item::number(4294967301.0, 10, 0), 0, -1},
        {Item::logical(false), Item::logical(true), -1, -1},
        {Item::logical(true), Item::logical(true), -1, 0},
        {Item::dateText("20240305"), Item::dateText("20240301"), -1, 4},
        {Item::text("1"), Item::integer(1), -1, -1},
        {Item::integer(1), Item::text("1"), -1, -1},
        {Item::memo("A"), Item::memo("A"), -1, -1},
    };
    // Numbers are rounded to decimals first: 1.004 equals 1.0 at 2 places but is greater
    // unrounded. An integer key compares against 7.4 as against 7 and against 7.6 as against 8,
    // while longNum 7 does not. Doubles are not cut to 32 bits, so 2^32 + 5 stays above 5. Dates
    // give their difference in days, and mixed types and memos give -1.
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.a.asText() + " / " + c.b.asText());
        EXPECT_EQ(CompareValues(c.a, c.b, c.decimals), c.expected);
    }
}

}  // namespace
}  // namespace clienttest
