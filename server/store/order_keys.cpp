/*
 * Keeps an order's keys sorted in KeyLists. all_ holds every record. In a non-unique order, live_
 * holds the records not deleted. In a unique order, heads_ holds the first record of each key, and
 * liveHeads_ holds those heads that are not deleted. keyOf_ and deleted_ keep each record's
 * current key and deleted flag by record number minus one, so the record's entries can be found
 * and taken out before new ones go in. Equal keys are ordered by record number, so every entry has
 * exactly one place.
 */
#include "server/store/order_keys.h"

#include <algorithm>

namespace kelsrv {

namespace {

template <class T>
int Compare(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The key, padded with blanks, against the probe over the probe's length.
int TextOrder(std::string_view key, std::string_view probe)
{
    // Only the probe's length counts, so the probe "AB" matches the key "ABC  ".
    for (size_t i = 0; i < probe.size(); ++i) {
        const auto a = static_cast<unsigned char>(i < key.size() ? key[i] : ' ');
        const auto b = static_cast<unsigned char>(probe[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

// a's type chooses the comparison; texts and dates compare as strings.
int KeyOrder(const KeyValue& a, const KeyValue& b)
{
    switch (a.type) {
    case KeyType::Numeric: return Compare(a.number, b.number);
    case KeyType::Logical: return Compare(int(a.logical), int(b.logical));
    default: return Compare(std::string_view(a.text), std::string_view(b.text));
    }
}

}  // namespace

// Sorts every record once and appends the entries in order, rather than searching a place for
// each. In a unique order, the first record of each run of equal keys becomes the head even when
// it is deleted; it then enters heads_ but not liveHeads_.
OrderKeys::OrderKeys(CompiledKey key, bool descending, bool unique, const Table& table)
    : key_(std::move(key)), descending_(descending), unique_(unique)
{
    const size_t n = table.records.size();
    keyOf_.reserve(n);
    deleted_.reserve(n);
    std::vector<KeyEntry> sorted;
    sorted.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        keyOf_.push_back(EvaluateKey(key_, table.records[i]));
        deleted_.push_back(table.records[i].deleted);
        sorted.push_back({keyOf_.back(), int32_t(i + 1)});
    }
    std::sort(sorted.begin(), sorted.end(), [this](const KeyEntry& a, const KeyEntry& b) {
        const int c = Order(a.key, b.key);
        return c < 0 || (c == 0 && a.record < b.record);
    });
    for (size_t i = 0; i < sorted.size(); ++i) {
        const KeyEntry& e = sorted[i];
        const bool live = !deleted_[size_t(e.record - 1)];
        all_.InsertAt(all_.size(), e);
        if (!unique_ && live)
            live_.InsertAt(live_.size(), e);
        if (unique_ && (i == 0 || Order(sorted[i - 1].key, e.key) != 0)) {
            heads_.InsertAt(heads_.size(), e);
            if (live)
                liveHeads_.InsertAt(liveHeads_.size(), e);
        }
    }
}

int OrderKeys::Order(const KeyValue& a, const KeyValue& b) const
{
    return descending_ ? -KeyOrder(a, b) : KeyOrder(a, b);
}

// The number of entries ordered before (key, r). With r = 0 this is the place of the key's first
// entry, since record numbers start at 1.
size_t OrderKeys::PlaceIn(const KeyList& list, const KeyValue& key, int32_t r) const
{
    return list.PartitionPoint([&](const KeyEntry& e) {
        const int c = Order(e.key, key);
        return c < 0 || (c == 0 && e.record < r);
    });
}

size_t OrderKeys::Place(int32_t r, bool liveOnly) const
{
    const KeyList& list = Entries(liveOnly);
    if (r < 1 || size_t(r) > keyOf_.size())
        return list.size();
    return PlaceIn(list, keyOf_[size_t(r - 1)], r);
}

void OrderKeys::Insert(KeyList& list, const KeyEntry& e) { list.InsertAt(PlaceIn(list, e.key, e.record), e); }

// Erases only when the entry found really is r, so a record that is absent from the list leaves it
// unchanged.
void OrderKeys::Erase(KeyList& list, int32_t r)
{
    const size_t i = PlaceIn(list, keyOf_[size_t(r - 1)], r);
    if (i < list.size() && list[i].record == r)
        list.EraseAt(i);
}

void OrderKeys::AddHead(const KeyEntry& e)
{
    Insert(heads_, e);
    if (!deleted_[size_t(e.record - 1)])
        Insert(liveHeads_, e);
}

void OrderKeys::DropHead(int32_t r)
{
    Erase(heads_, r);
    Erase(liveHeads_, r);
}

// After a head goes, the key's first remaining record in all_, if there is one, becomes the new
// head.
void OrderKeys::PromoteFirst(const KeyValue& key)
{
    const size_t i = PlaceIn(all_, key, 0);
    if (i < all_.size() && Order(all_[i].key, key) == 0)
        AddHead(all_[i]);
}

// Must run while keyOf_ still holds r's old key, because the lists are searched by it.
void OrderKeys::Take(int32_t r)
{
    Erase(all_, r);
    if (!unique_) {
        Erase(live_, r);
        return;
    }
    const KeyValue& key = keyOf_[size_t(r - 1)];
    const size_t h = PlaceIn(heads_, key, r);
    if (h < heads_.size() && heads_[h].record == r) {
        DropHead(r);
        PromoteFirst(key);
    }
}

void OrderKeys::Give(int32_t r)
{
    const KeyEntry e{keyOf_[size_t(r - 1)], r};
    Insert(all_, e);
    if (!unique_) {
        if (!deleted_[size_t(r - 1)])
            Insert(live_, e);
        return;
    }
    // The key's head, if any, stands just before or at r's place among the heads.
    const size_t h = PlaceIn(heads_, e.key, r);
    // A head earlier than r stays. A later head with the same key, such as record 7 when r is 3,
    // gives way to r.
    if (h > 0 && Order(heads_[h - 1].key, e.key) == 0)
        return;
    if (h < heads_.size() && Order(heads_[h].key, e.key) == 0)
        DropHead(heads_[h].record);
    AddHead(e);
}

// r past keyOf_ is a new record. The vectors grow, with the gaps marked deleted, and nothing is
// taken out. An r below 1 is ignored.
void OrderKeys::Put(const Record& record, int32_t r)
{
    if (r < 1)
        return;
    if (size_t(r) <= keyOf_.size()) {
        Take(r);
    } else {
        keyOf_.resize(size_t(r));
        deleted_.resize(size_t(r), true);
    }
    keyOf_[size_t(r - 1)] = EvaluateKey(key_, record);
    deleted_[size_t(r - 1)] = record.deleted;
    Give(r);
}

// The entries that match a probe lie in [FirstMatch, PastMatch). Text keys match by prefix.
size_t OrderKeys::FirstMatch(const KeyList& list, const KeyValue& probe) const
{
    return list.PartitionPoint([&](const KeyEntry& e) { return CompareWithProbe(e.key, probe) < 0; });
}

size_t OrderKeys::PastMatch(const KeyList& list, const KeyValue& probe) const
{
    return list.PartitionPoint([&](const KeyEntry& e) { return CompareWithProbe(e.key, probe) <= 0; });
}

int OrderKeys::CompareWithProbe(const KeyValue& entry, const KeyValue& probe) const
{
    // The comparison is negated for descending orders, so that "before" still means earlier in the
    // list.
    const int c = entry.type == KeyType::Character ? TextOrder(entry.text, probe.text) : KeyOrder(entry, probe);
    return descending_ ? -c : c;
}

// An order whose key text falls outside the subset gets null keys, and PutRecordKeys skips it.
void BuildOrderKeys(Table& table)
{
    for (Order& o : table.orders) {
        CompiledKey key;
        std::string error;
        o.keys = CompileKey(o.keyText, table.columns, key, error)
                     ? std::make_shared<OrderKeys>(std::move(key), o.descending, o.unique, table)
                     : nullptr;
    }
}

void PutRecordKeys(Table& table, int32_t r)
{
    // Updates record r in every order that has keys; an r outside the records does nothing.
    if (r < 1 || size_t(r) > table.records.size())
        return;
    for (Order& o : table.orders) {
        if (o.keys)
            o.keys->Put(table.records[size_t(r - 1)], r);
    }
}

}  // namespace kelsrv
