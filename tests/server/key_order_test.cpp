/*
 * Drives Traversal over the Cities table through TraversalOf, checking walks both ways, key
 * positions, seeks and scopes against the order on UPPER(CITY)+NAME. BuildOrderKeys fills the keys
 * once, and PutRecordKeys must be called with a record's 1-based number after each change or
 * append. ScopeValueOf turns bytes into scope bounds, which the area's scopes then apply. Record
 * number 0 stands before the first key and EndOfData after the last, and the walk helpers use
 * these as their ends.
 */
#include "server/store/order_keys.h"
#include "server/store/order_scopes.h"
#include "server/tables/traversal.h"

#include <gtest/gtest.h>

namespace kelsrv {
namespace {

using kel::ColumnType;

// Names out of natural order, record 3 deleted; an order on UPPER(CITY)+NAME and one on a
// function the server does not evaluate.
Table Cities()
{
    Table t;
    t.columns = {{"NAME", ColumnType::Character, 6, 0, {}}, {"CITY", ColumnType::Character, 4, 0, {}}};
    t.orders = {{1, "BYCITY", "UPPER(CITY)+NAME", 1, nullptr}, {2, "OTHER", "LOWER(NAME)", 0, nullptr}};
    // rome and Rome differ only in case, so the UPPER in the key puts ROMEDi before ROMEMo; record
    // 3 is deleted for the live traversals.
    const char* rows[][2] = {{"Mo", "rome"}, {"Al", "Oslo"}, {"Cy", "Bonn"}, {"Bo", "Bonn"}, {"Di", "Rome"}};
    for (auto& row : rows) {
        Record r;
        r.values = {Value{row[0]}, Value{row[1]}};
        t.records.push_back(r);
    }
    t.records[2].deleted = true;
    BuildOrderKeys(t);
    return t;
}

std::vector<int32_t> Walk(const Traversal& t)
{
    std::vector<int32_t> out;
    for (int32_t r = t.Next(0); r != t.EndOfData(); r = t.Next(r))
        out.push_back(r);
    return out;
}

std::vector<int32_t> WalkBack(const Traversal& t)
{
    std::vector<int32_t> out;
    for (int32_t r = t.Prev(t.EndOfData()); r != 0; r = t.Prev(r))
        out.push_back(r);
    return out;
}

SeekResult Seek(const Traversal& t, const std::string& text, bool soft, bool last)
{
    SeekKey key;
    key.type = uint16_t(ColumnType::Character);
    key.value = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    key.soft = soft;
    key.last = last;
    SeekResult out;
    EXPECT_TRUE(t.Seek(key, out));
    return out;
}

TEST(KeyOrder, OnlyOrdersTheServerEvaluatesGetKeys)
{
    Table t = Cities();
    EXPECT_NE(t.orders[0].keys, nullptr);
    EXPECT_EQ(t.orders[1].keys, nullptr);
    OpenArea area;
    area.focusOrder = 1;
    // The focused order has no keys, so the walk falls back to record order, and with live false
    // the deleted record 3 is kept.
    EXPECT_EQ(Walk(*TraversalOf(area, t, false)), (std::vector<int32_t>{1, 2, 3, 4, 5}));  // natural
}

TEST(KeyOrder, MovesAndKeyPositionsFollowTheKeys)
{
    Table t = Cities();
    OpenArea area;
    area.focusOrder = 0;
    // BONNBo, BONNCy, OSLOAl, ROMEDi, ROMEMo
    const auto all = TraversalOf(area, t, false);
    EXPECT_EQ(Walk(*all), (std::vector<int32_t>{4, 3, 2, 5, 1}));
    EXPECT_EQ(WalkBack(*all), (std::vector<int32_t>{1, 5, 2, 3, 4}));
    EXPECT_EQ(all->KeyCount(), 5);
    // Record 2, OSLOAl, is the third key; positions outside 1 to 5 give EndOfData, and a record
    // number not in the table gives 0.
    EXPECT_EQ(all->KeyNo(2), 3);
    EXPECT_EQ(all->KeyGoTo(5), 1);
    EXPECT_EQ(all->KeyGoTo(6), all->EndOfData());
    EXPECT_EQ(all->KeyGoTo(0), all->EndOfData());
    EXPECT_EQ(all->KeyNo(99), 0);

    const auto live = TraversalOf(area, t, true);
    EXPECT_EQ(Walk(*live), (std::vector<int32_t>{4, 2, 5, 1}));
    EXPECT_EQ(live->KeyCount(), 4);
    // Deleted record 3 has no live position, yet moves from it start where its key BONNCy stands,
    // between record 4 and record 2.
    EXPECT_EQ(live->KeyNo(3), 0);
    EXPECT_EQ(live->Next(3), 2);  // from a deleted record to the one after its key
    EXPECT_EQ(live->Prev(3), 4);
}

TEST(KeyOrder, SeekMatchesPrefixesSoftAndLast)
{
    Table t = Cities();
    OpenArea area;
    area.focusOrder = 0;
    const auto order = TraversalOf(area, t, false);
    EXPECT_EQ(Seek(*order, "ROME", false, false).record, 5);
    // Both ROME keys match the prefix; last picks ROMEMo, record 1, over ROMEDi, record 5.
    EXPECT_EQ(Seek(*order, "ROME", false, true).record, 1);
    EXPECT_TRUE(Seek(*order, "OSLOAl    ", false, false).found);  // blanks past the key match
    SeekResult miss = Seek(*order, "PARIS", false, false);
    EXPECT_FALSE(miss.found);
    EXPECT_EQ(miss.record, order->EndOfData());
    // A soft miss lands on the first key past where PARIS would stand, ROMEDi; a soft seek past
    // all keys ends at EndOfData.
    miss = Seek(*order, "PARIS", true, false);
    EXPECT_FALSE(miss.found);
    EXPECT_EQ(miss.record, 5);
    EXPECT_EQ(Seek(*order, "ZZ", true, false).record, order->EndOfData());
    const auto live = TraversalOf(area, t, true);
    EXPECT_EQ(Seek(*live, "BONNC", true, false).record, 2);  // the deleted match is passed over

    SeekKey number;
    number.type = uint16_t(ColumnType::Int32);
    SeekResult out;
    EXPECT_FALSE(order->Seek(number, out));
}

TEST(KeyOrder, ChangesAndAppendsMoveTheKeys)
{
    Table t = Cities();
    OpenArea area;
    area.focusOrder = 0;
    t.records[0].values[1].text = "Aden";  // ROMEMo becomes ADENMo
    PutRecordKeys(t, 1);
    t.records[1].deleted = true;
    PutRecordKeys(t, 2);
    Record r;
    r.values = {Value{"Ed"}, Value{"Oslo"}};
    t.records.push_back(r);
    PutRecordKeys(t, 6);
    // The keys are now ADENMo 1, BONNBo 4, BONNCy 3, OSLOAl 2, OSLOEd 6 and ROMEDi 5; the live
    // walk drops the deleted records 3 and 2.
    EXPECT_EQ(Walk(*TraversalOf(area, t, false)), (std::vector<int32_t>{1, 4, 3, 2, 6, 5}));
    EXPECT_EQ(Walk(*TraversalOf(area, t, true)), (std::vector<int32_t>{1, 4, 6, 5}));
    EXPECT_EQ(TraversalOf(area, t, true)->KeyNo(6), 3);
}

std::optional<KeyValue> TextScope(const OrderKeys& keys, const std::string& text)
{
    return ScopeValueOf(keys, uint16_t(ColumnType::Character),
                        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(KeyOrder, ScopesNarrowMovesKeyPositionsAndSeeks)
{
    Table t = Cities();
    OpenArea area;
    area.focusOrder = 0;
    // BONNBo 4, BONNCy 3, OSLOAl 2, ROMEDi 5, ROMEMo 1; the scope keeps BONNC.. to OSLO..
    area.scopes[1] = {TextScope(*t.orders[0].keys, "BONNC"), TextScope(*t.orders[0].keys, "OSLO")};
    const auto order = TraversalOf(area, t, false);
    EXPECT_EQ(Walk(*order), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(WalkBack(*order), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(order->KeyCount(), 2);
    EXPECT_EQ(order->KeyNo(2), 2);
    EXPECT_EQ(order->KeyNo(4), 0);  // outside the scope
    EXPECT_EQ(order->KeyGoTo(1), 3);
    EXPECT_EQ(order->KeyGoTo(3), order->EndOfData());
    // A move from a record outside the scope steps to the nearest key inside it, or to the end
    // when it is past the scope.
    EXPECT_EQ(order->Next(4), 3);  // from before the scope into it
    EXPECT_EQ(order->Next(5), order->EndOfData());
    EXPECT_EQ(order->Prev(1), 2);  // from past the scope back into it
    EXPECT_EQ(order->Prev(4), 0);

    // Seeks keep to the scope: ROME lies past it even for a soft seek, and a soft A before it
    // lands on its first key, record 3.
    EXPECT_EQ(Seek(*order, "ROME", false, false).record, order->EndOfData());
    EXPECT_EQ(Seek(*order, "ROME", true, false).record, order->EndOfData());
    const SeekResult before = Seek(*order, "A", true, false);
    EXPECT_FALSE(before.found);
    EXPECT_EQ(before.record, 3);
    EXPECT_EQ(Seek(*order, "BONN", false, true).record, 3);  // the last match inside the scope

    EXPECT_EQ(Walk(*TraversalOf(area, t, true)), (std::vector<int32_t>{2}));  // record 3 deleted
    // Only the order the scope was set on keeps to it; a bottom before the top keeps nothing.
    area.focusOrder = 1;
    EXPECT_EQ(Walk(*TraversalOf(area, t, false)), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    area.focusOrder = 0;
    area.scopes[1] = {TextScope(*t.orders[0].keys, "ROME"), TextScope(*t.orders[0].keys, "BONN")};
    EXPECT_EQ(TraversalOf(area, t, false)->KeyCount(), 0);
    // An empty range has no keys, and the first move goes straight to EndOfData, here 6 for five
    // records.
    EXPECT_EQ(TraversalOf(area, t, false)->Next(0), 6);
}

TEST(KeyOrder, AScopeIsCutToTheKeyWidth)
{
    Table t = Cities();
    const OrderKeys& keys = *t.orders[0].keys;
    // The scope is cut to the key width, 6+4=10; a shorter value is kept as given.
    EXPECT_EQ(TextScope(keys, "OSLOAl    TAIL")->text, "OSLOAl    ");
    EXPECT_EQ(TextScope(keys, "OSLO")->text, "OSLO");
    const uint8_t four[4] = {1, 0, 0, 0};
    // An Int32 value does not fit a character order, so no scope value comes back.
    EXPECT_FALSE(ScopeValueOf(keys, uint16_t(ColumnType::Int32), four));
}

}  // namespace
}  // namespace kelsrv
