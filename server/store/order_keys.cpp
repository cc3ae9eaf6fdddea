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
    for (size_t i = 0; i < probe.size(); ++i) {
        const auto a = static_cast<unsigned char>(i < key.size() ? key[i] : ' ');
        const auto b = static_cast<unsigned char>(probe[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

int KeyOrder(const KeyValue& a, const KeyValue& b)
{
    switch (a.type) {
    case KeyType::Numeric: return Compare(a.number, b.number);
    case KeyType::Logical: return Compare(int(a.logical), int(b.logical));
    default: return Compare(std::string_view(a.text), std::string_view(b.text));
    }
}

}  // namespace

OrderKeys::OrderKeys(CompiledKey key, bool descending, const Table& table)
    : key_(std::move(key)), descending_(descending)
{
    const size_t n = table.records.size();
    keyOf_.reserve(n);
    deleted_.reserve(n);
    all_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        keyOf_.push_back(EvaluateKey(key_, table.records[i]));
        deleted_.push_back(table.records[i].deleted);
        all_.push_back({keyOf_.back(), int32_t(i + 1)});
    }
    std::stable_sort(all_.begin(), all_.end(), [this](const KeyEntry& a, const KeyEntry& b) { return Before(a, b); });
    for (const KeyEntry& e : all_) {
        if (!deleted_[size_t(e.record - 1)])
            live_.push_back(e);
    }
}

bool OrderKeys::Before(const KeyEntry& a, const KeyEntry& b) const
{
    const int c = descending_ ? -KeyOrder(a.key, b.key) : KeyOrder(a.key, b.key);
    return c < 0 || (c == 0 && a.record < b.record);
}

size_t OrderKeys::Place(int32_t r, bool liveOnly) const
{
    if (r < 1 || size_t(r) > keyOf_.size())
        return Entries(liveOnly).size();
    const auto& list = Entries(liveOnly);
    const KeyEntry probe{keyOf_[size_t(r - 1)], r};
    return size_t(std::lower_bound(list.begin(), list.end(), probe,
                                   [this](const KeyEntry& a, const KeyEntry& b) { return Before(a, b); }) -
                  list.begin());
}

void OrderKeys::Remove(std::vector<KeyEntry>& list, int32_t r)
{
    const bool liveOnly = &list == &live_;
    const size_t i = Place(r, liveOnly);
    if (i < list.size() && list[i].record == r)
        list.erase(list.begin() + std::ptrdiff_t(i));
}

void OrderKeys::Insert(std::vector<KeyEntry>& list, const KeyEntry& e)
{
    list.insert(std::lower_bound(list.begin(), list.end(), e,
                                 [this](const KeyEntry& a, const KeyEntry& b) { return Before(a, b); }),
                e);
}

void OrderKeys::Put(const Record& record, int32_t r)
{
    if (r < 1)
        return;
    if (size_t(r) <= keyOf_.size()) {
        Remove(all_, r);
        Remove(live_, r);
    } else {
        keyOf_.resize(size_t(r));
        deleted_.resize(size_t(r), true);
    }
    keyOf_[size_t(r - 1)] = EvaluateKey(key_, record);
    deleted_[size_t(r - 1)] = record.deleted;
    const KeyEntry e{keyOf_[size_t(r - 1)], r};
    Insert(all_, e);
    if (!record.deleted)
        Insert(live_, e);
}

int OrderKeys::CompareWithProbe(const KeyValue& entry, const KeyValue& probe) const
{
    const int c = entry.type == KeyType::Character ? TextOrder(entry.text, probe.text) : KeyOrder(entry, probe);
    return descending_ ? -c : c;
}

void BuildOrderKeys(Table& table)
{
    for (Order& o : table.orders) {
        CompiledKey key;
        std::string error;
        o.keys = CompileKey(o.keyText, table.columns, key, error)
                     ? std::make_shared<OrderKeys>(std::move(key), o.descending, table)
                     : nullptr;
    }
}

void PutRecordKeys(Table& table, int32_t r)
{
    if (r < 1 || size_t(r) > table.records.size())
        return;
    for (Order& o : table.orders) {
        if (o.keys)
            o.keys->Put(table.records[size_t(r - 1)], r);
    }
}

}  // namespace kelsrv
