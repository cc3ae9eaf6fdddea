#include "server/store/key_list.h"
#include "server/store/order_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kelsrv {
namespace {

using kel::ColumnType;

KeyEntry Entry(int32_t record)
{
    KeyEntry e;
    e.key.text = std::to_string(record);
    e.record = record;
    return e;
}

std::vector<int32_t> Records(const KeyList& list)
{
    std::vector<int32_t> out;
    for (size_t i = 0; i < list.size(); ++i)
        out.push_back(list[i].record);
    return out;
}

// Inserts and erases at random places, beside a vector that does the same.
TEST(KeyList, PlacesFollowInsertsAndErasesAtAnyPlace)
{
    KeyList list;
    std::vector<int32_t> model;
    std::mt19937 rng(7);
    int32_t next = 1;
    for (int step = 0; step < 4000; ++step) {
        const bool insert = model.empty() || rng() % 3 != 0;
        if (insert) {
            const size_t at = rng() % (model.size() + 1);
            list.InsertAt(at, Entry(next));
            model.insert(model.begin() + std::ptrdiff_t(at), next++);
        } else {
            const size_t at = rng() % model.size();
            list.EraseAt(at);
            model.erase(model.begin() + std::ptrdiff_t(at));
        }
        ASSERT_EQ(list.size(), model.size()) << "step " << step;
        if (step % 97 == 0) {
            ASSERT_EQ(Records(list), model) << "step " << step;
        }
    }
    EXPECT_EQ(Records(list), model);
    EXPECT_EQ(list[0].key.text, std::to_string(model[0]));
    list.EraseAt(list.size());  // past the end: nothing
    EXPECT_EQ(list.size(), model.size());
    list.Clear();
    EXPECT_TRUE(list.empty());
}

// Walks over ranges of a list built at random places, whole and stopped early.
TEST(KeyList, WalksVisitARangeInOrder)
{
    KeyList list;
    std::vector<int32_t> model;
    std::mt19937 rng(3);
    for (int32_t r = 1; r <= 500; ++r) {
        const size_t at = rng() % (model.size() + 1);
        list.InsertAt(at, Entry(r));
        model.insert(model.begin() + std::ptrdiff_t(at), r);
    }
    struct Range {
        size_t from, to, stopAfter;  // stopAfter: the walk ends after that many entries
    } ranges[] = {{0, 500, 500},    {0, 0, 9},   {17, 18, 9},  {250, 499, 1000},
                  {400, 900, 1000}, {3, 300, 5}, {600, 700, 1}};
    for (const Range& range : ranges) {
        std::vector<int32_t> seen;
        list.Walk(range.from, range.to, [&](const KeyEntry& e) {
            seen.push_back(e.record);
            return seen.size() < range.stopAfter;
        });
        const size_t from = std::min(range.from, model.size());
        const size_t to = std::min({range.to, model.size(), from + range.stopAfter});
        EXPECT_EQ(seen, std::vector<int32_t>(model.begin() + std::ptrdiff_t(from),
                                             model.begin() + std::ptrdiff_t(std::max(from, to))))
            << range.from << ".." << range.to;
    }
}

TEST(KeyList, PartitionPointCountsTheLeadingRun)
{
    KeyList list;
    for (int32_t r = 1; r <= 1000; ++r)
        list.InsertAt(list.size(), Entry(r * 2));  // 2, 4, ..., 2000
    for (int32_t probe : {0, 1, 2, 3, 999, 1000, 1001, 2000, 2001}) {
        const size_t expected = size_t(std::clamp((probe - 1) / 2, 0, 1000));  // the even numbers below
        EXPECT_EQ(list.PartitionPoint([&](const KeyEntry& e) { return e.record < probe; }), expected) << probe;
    }
    EXPECT_EQ(KeyList().PartitionPoint([](const KeyEntry&) { return true; }), 0u);
}

Record KeyRecord(const std::string& key)
{
    Record r;
    r.values = {Value{key}};
    return r;
}

// One character column K; the records' keys as given, the deleted ones marked.
Table Keys(const std::vector<std::string>& keys, const std::vector<bool>& deleted, bool unique, bool descending)
{
    Table t;
    t.columns = {{"K", ColumnType::Character, 2, 0, {}}};
    Order o{1, "K", "K", 0, nullptr};
    o.unique = unique;
    o.descending = descending;
    t.orders = {o};
    for (size_t i = 0; i < keys.size(); ++i) {
        Record r;
        r.values = {Value{keys[i]}};
        r.deleted = deleted[i];
        t.records.push_back(r);
    }
    BuildOrderKeys(t);
    return t;
}

// The records an order lists, computed from scratch: sorted by key (then record number),
// for a unique order only the lowest record of each key, with liveOnly without the
// deleted ones.
std::vector<int32_t> Expected(const Table& t, bool unique, bool descending, bool liveOnly)
{
    std::vector<int32_t> all;
    for (size_t i = 0; i < t.records.size(); ++i)
        all.push_back(int32_t(i + 1));
    const auto key = [&](int32_t r) { return t.records[size_t(r - 1)].values[0].text; };
    std::stable_sort(all.begin(), all.end(),
                     [&](int32_t a, int32_t b) { return descending ? key(a) > key(b) : key(a) < key(b); });
    std::vector<int32_t> out;
    for (size_t i = 0; i < all.size(); ++i) {
        if (unique && i > 0 && key(all[i - 1]) == key(all[i]))
            continue;
        if (!liveOnly || !t.records[size_t(all[i] - 1)].deleted)
            out.push_back(all[i]);
    }
    return out;
}

TEST(OrderKeys, UniqueOrderListsTheLowestRecordOfEachKey)
{
    // Record:  1    2    3    4    5
    Table t = Keys({"A", "B", "A", "C", "B"}, {false, false, false, false, true}, true, false);
    OrderKeys& keys = *t.orders[0].keys;
    EXPECT_EQ(Records(keys.Entries(false)), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(Records(keys.Entries(true)), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(keys.Place(3, false), 1u);  // where A3 would stand: after A1

    t.records[0].values[0].text = "C";  // A passes to record 3; C to record 1
    PutRecordKeys(t, 1);
    EXPECT_EQ(Records(keys.Entries(false)), (std::vector<int32_t>{3, 2, 1}));

    t.records[2].deleted = true;  // the head of A is deleted: A shows nothing live
    PutRecordKeys(t, 3);
    EXPECT_EQ(Records(keys.Entries(false)), (std::vector<int32_t>{3, 2, 1}));
    EXPECT_EQ(Records(keys.Entries(true)), (std::vector<int32_t>{2, 1}));

    t.records.push_back(KeyRecord("A"));  // a higher record with A changes nothing
    PutRecordKeys(t, 6);
    EXPECT_EQ(Records(keys.Entries(false)), (std::vector<int32_t>{3, 2, 1}));

    t.records[2].values[0].text = "D";  // A passes to record 6, live
    PutRecordKeys(t, 3);
    EXPECT_EQ(Records(keys.Entries(false)), (std::vector<int32_t>{6, 2, 1, 3}));
    EXPECT_EQ(Records(keys.Entries(true)), (std::vector<int32_t>{6, 2, 1}));
    EXPECT_EQ(keys.Place(6, true), 0u);
    EXPECT_EQ(keys.Place(1, true), 2u);
}

// Random changes of keys and deleted marks, and appends, on orders of every kind; the lists
// against the ones computed from scratch after every step.
TEST(OrderKeys, ListsFollowRandomChangesOfEveryKind)
{
    for (const bool unique : {false, true}) {
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(std::string(unique ? "unique" : "plain") + (descending ? " descending" : ""));
            std::mt19937 rng(unique * 2 + descending + 11);
            const auto randomKey = [&] { return std::string(1, char('A' + rng() % 6)); };
            Table t = Keys({"C", "A", "C", "B"}, {false, true, false, false}, unique, descending);
            for (int step = 0; step < 300; ++step) {
                int32_t r = int32_t(rng() % (t.records.size() + 1)) + 1;
                if (size_t(r) > t.records.size())
                    t.records.push_back(KeyRecord(randomKey()));
                else if (rng() % 2)
                    t.records[size_t(r - 1)].values[0].text = randomKey();
                else
                    t.records[size_t(r - 1)].deleted = !t.records[size_t(r - 1)].deleted;
                PutRecordKeys(t, r);
                const OrderKeys& keys = *t.orders[0].keys;
                for (const bool live : {false, true}) {
                    const auto expected = Expected(t, unique, descending, live);
                    ASSERT_EQ(Records(keys.Entries(live)), expected) << "step " << step << " live " << live;
                    for (size_t i = 0; i < expected.size(); ++i)
                        ASSERT_EQ(keys.Place(expected[i], live), i) << "step " << step;
                }
            }
            // A fresh build of the same records gives the same lists.
            BuildOrderKeys(t);
            EXPECT_EQ(Records(t.orders[0].keys->Entries(false)), Expected(t, unique, descending, false));
        }
    }
}

TEST(OrderKeys, MatchesOfAProbeSpanEveryDuplicate)
{
    Table t = Keys({"B", "A", "B", "B", "C"}, {false, false, false, false, false}, false, false);
    const OrderKeys& keys = *t.orders[0].keys;
    KeyValue probe;
    probe.text = "B";
    EXPECT_EQ(keys.FirstMatch(keys.Entries(false), probe), 1u);
    EXPECT_EQ(keys.PastMatch(keys.Entries(false), probe), 4u);
    probe.text = "AZ";  // between keys: an empty run where AZ would stand
    EXPECT_EQ(keys.FirstMatch(keys.Entries(false), probe), 1u);
    EXPECT_EQ(keys.PastMatch(keys.Entries(false), probe), 1u);
}

}  // namespace
}  // namespace kelsrv
