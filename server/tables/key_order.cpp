// An order's key order: records by the order's sorted keys, deleted ones left out under
// SET DELETED. Moves, key positions and seeks are binary searches in the sorted list.
#include "server/store/order_keys.h"
#include "server/tables/traversal.h"
#include "wire/byte_order.h"
#include "wire/record_block.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kelsrv {

namespace {

using kel::ColumnType;

// The seek key as a value of the order's key type; none when it is of another type.
std::optional<KeyValue> ProbeOf(const SeekKey& key, KeyType type)
{
    KeyValue v;
    v.type = type;
    const auto& b = key.value;
    switch (type) {
    case KeyType::Character:
        if (key.type != uint16_t(ColumnType::Character))
            return std::nullopt;
        v.text.assign(reinterpret_cast<const char*>(b.data()), b.size());
        return v;
    case KeyType::Numeric:
        if (key.type == uint16_t(ColumnType::Int32) && b.size() == 4) {
            v.number = double(int32_t(kel::GetU32(b.data())));
            return v;
        }
        if (key.type == uint16_t(ColumnType::Double) && b.size() == 8) {
            const uint64_t bits = kel::GetU32(b.data()) | (uint64_t(kel::GetU32(b.data() + 4)) << 32);
            std::memcpy(&v.number, &bits, 8);
            return v;
        }
        return std::nullopt;
    case KeyType::Date: {
        if (key.type != uint16_t(ColumnType::Date) || b.size() != 4)
            return std::nullopt;
        const auto text = kel::DateTextFromBytes(b.first<4>());
        v.text.assign(text.data(), text.size());
        return v;
    }
    case KeyType::Logical:
        if (key.type != uint16_t(ColumnType::Logical) || b.size() != 2)
            return std::nullopt;
        v.logical = kel::GetU16(b.data()) != 0;
        return v;
    }
    return std::nullopt;
}

class KeyOrder : public Traversal {
public:
    KeyOrder(const OrderKeys& keys, const Table& t, bool passDeleted, const RecordFilter* filter)
        : keys_(keys), list_(keys.Entries(passDeleted)), table_(t), end_(int32_t(t.records.size()) + 1),
          passDeleted_(passDeleted), filter_(filter)
    {}

    int32_t EndOfData() const override { return end_; }

    int32_t Next(int32_t r) const override
    {
        if (r >= end_)
            return end_;
        size_t i = 0;
        if (r > 0) {
            i = keys_.Place(r, passDeleted_);
            if (i < list_.size() && list_[i].record == r)
                ++i;
        }
        return At(Shown(i));
    }

    int32_t Prev(int32_t r) const override
    {
        size_t i = r >= end_ ? list_.size() : (r < 1 ? 0 : keys_.Place(r, passDeleted_));
        while (i > 0 && !Accepts(list_[i - 1].record))
            --i;
        return i == 0 ? 0 : list_[i - 1].record;
    }

    int32_t KeyNo(int32_t r) const override
    {
        const size_t i = keys_.Place(r, passDeleted_);
        if (i >= list_.size() || list_[i].record != r || !Accepts(r))
            return 0;
        return int32_t(ShownBefore(i) + 1);
    }

    int32_t KeyCount() const override { return int32_t(ShownBefore(list_.size())); }

    int32_t KeyGoTo(int32_t k) const override
    {
        if (k < 1)
            return end_;
        if (!filter_)
            return At(size_t(k - 1));
        for (size_t i = Shown(0); i < list_.size(); i = Shown(i + 1))
            if (--k == 0)
                return list_[i].record;
        return end_;
    }

    bool Seek(const SeekKey& key, SeekResult& out) const override
    {
        const auto probe = ProbeOf(key, keys_.type());
        if (!probe)
            return false;
        auto before = [&](const KeyEntry& e, const KeyValue& p) { return keys_.CompareWithProbe(e.key, p) < 0; };
        auto after = [&](const KeyValue& p, const KeyEntry& e) { return keys_.CompareWithProbe(e.key, p) > 0; };
        const auto first = std::lower_bound(list_.begin(), list_.end(), *probe, before);
        const auto past = std::upper_bound(first, list_.end(), *probe, after);
        const size_t from = size_t(first - list_.begin());
        const size_t to = size_t(past - list_.begin());
        const size_t shown = Shown(from);
        if (shown < to) {
            size_t last = to;
            while (!Accepts(list_[last - 1].record))
                --last;
            out = {key.last ? list_[last - 1].record : list_[shown].record, true};
        } else {
            out = {key.soft ? At(shown) : end_, false};
        }
        return true;
    }

private:
    int32_t At(size_t i) const { return i < list_.size() ? list_[i].record : end_; }

    bool Accepts(int32_t r) const { return !filter_ || filter_->Accepts(table_.records[size_t(r - 1)]); }

    // How many records before place i the filter shows (a count by the keys' places alone
    // without a filter).
    size_t ShownBefore(size_t i) const
    {
        if (!filter_)
            return i;
        size_t n = 0;
        for (size_t j = 0; j < i; ++j)
            n += Accepts(list_[j].record) ? 1 : 0;
        return n;
    }

    // The first place from i on whose record the filter shows.
    size_t Shown(size_t i) const
    {
        while (i < list_.size() && !Accepts(list_[i].record))
            ++i;
        return i;
    }

    const OrderKeys& keys_;
    const std::vector<KeyEntry>& list_;
    const Table& table_;
    int32_t end_;
    bool passDeleted_;
    const RecordFilter* filter_;
};

}  // namespace

std::unique_ptr<Traversal> KeyOrderOf(const OrderKeys& keys, const Table& table, bool passDeleted,
                                      const RecordFilter* filter)
{
    return std::make_unique<KeyOrder>(keys, table, passDeleted, filter);
}

}  // namespace kelsrv
