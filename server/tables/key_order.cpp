// An order's key order: records by the order's sorted keys, deleted ones left out under
// SET DELETED, kept to the area's scopes of the order. Moves, key positions and seeks are
// searches in the sorted list, each a logarithm of its length.
#include "server/store/order_keys.h"
#include "server/store/order_scopes.h"
#include "server/tables/traversal.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace kelsrv {

namespace {

class KeyOrder : public Traversal {
public:
    KeyOrder(const OrderKeys& keys, const Table& t, bool passDeleted, const RecordFilter* filter,
             const OrderScope* scope, KeyPlaces* places)
        : keys_(keys), list_(keys.Entries(passDeleted)), table_(t), end_(int32_t(t.records.size()) + 1),
          passDeleted_(passDeleted), filter_(filter), first_(0), past_(list_.size()),
          visited_(places ? *places : ownPlaces_)
    {
        if (scope)
            std::tie(first_, past_) = ScopeRange(keys, list_, *scope);
    }

    int32_t EndOfData() const override { return end_; }

    int32_t Next(int32_t r) const override
    {
        if (r >= end_)
            return end_;
        size_t i = first_;
        if (r > 0) {
            bool listed = false;
            i = PlaceOf(r, listed);
            if (listed)
                ++i;
            i = std::max(i, first_);
        }
        return Visit(Shown(i));
    }

    int32_t Prev(int32_t r) const override
    {
        bool listed = false;
        size_t i = r >= end_ ? past_ : (r < 1 ? first_ : std::clamp(PlaceOf(r, listed), first_, past_));
        while (filter_ && i > first_ && !Accepts(list_[i - 1].record))
            --i;
        return i == first_ ? 0 : Visit(i - 1);
    }

    int32_t KeyNo(int32_t r) const override
    {
        const size_t i = keys_.Place(r, passDeleted_);
        if (i < first_ || i >= past_ || list_[i].record != r || !Accepts(r))
            return 0;
        return int32_t(ShownBetween(first_, i) + 1);
    }

    int32_t KeyCount() const override { return int32_t(ShownBetween(first_, past_)); }

    int32_t KeyGoTo(int32_t k) const override
    {
        if (k < 1)
            return end_;
        if (!filter_)
            return size_t(k - 1) < past_ - first_ ? list_[first_ + size_t(k - 1)].record : end_;
        int32_t found = end_;
        list_.Walk(first_, past_, [&](const KeyEntry& e) {
            if (!Accepts(e.record) || --k > 0)
                return true;
            found = e.record;
            return false;
        });
        return found;
    }

    bool Fits(const SeekKey& key) const override { return KeyProbe(key.type, key.value, keys_.type()).has_value(); }

    bool Seek(const SeekKey& key, SeekResult& out) const override
    {
        const auto probe = KeyProbe(key.type, key.value, keys_.type());
        if (!probe)
            return false;
        const size_t first = std::clamp(keys_.FirstMatch(list_, *probe), first_, past_);
        const size_t shown = Shown(first);
        const bool found = shown < past_ && keys_.CompareWithProbe(list_[shown].key, *probe) == 0;
        if (found && key.last) {
            size_t last = std::clamp(keys_.PastMatch(list_, *probe), first_, past_);
            while (filter_ && !Accepts(list_[last - 1].record))
                --last;
            out = {Visit(last - 1), true};
        } else {
            out = {found || key.soft ? Visit(shown) : end_, found};
        }
        return true;
    }

private:
    int32_t At(size_t i) const { return i < past_ ? list_[i].record : end_; }

    // The record at place i, remembered so that a step from it, or from a record just
    // before or after it, needs no search.
    int32_t Visit(size_t i) const
    {
        if (i < past_)
            visited_.places[visited_.next++ % visited_.places.size()] = i;
        return At(i);
    }

    // The place of record r in the list, or where it would stand; `listed`: r stands there.
    // The places last visited, and their neighbours, are tried first, the latest first.
    size_t PlaceOf(int32_t r, bool& listed) const
    {
        const size_t n = visited_.places.size();
        for (size_t k = 1; k <= n; ++k) {
            const size_t v = visited_.places[(visited_.next + n - k) % n];
            if (v > list_.size())
                continue;
            size_t p = v == 0 ? 0 : v - 1;
            bool found = false;
            list_.Walk(p, v + 2, [&](const KeyEntry& e) {
                found = e.record == r;
                p += found ? 0 : 1;
                return !found;
            });
            if (found) {
                listed = true;
                return p;
            }
        }
        const size_t i = keys_.Place(r, passDeleted_);
        listed = i < list_.size() && list_[i].record == r;
        return i;
    }

    bool Accepts(int32_t r) const { return !filter_ || filter_->Accepts(table_.records[size_t(r - 1)]); }

    // How many records of the places [from, to) the filter shows (a count by the places
    // alone without a filter).
    size_t ShownBetween(size_t from, size_t to) const
    {
        if (!filter_)
            return to - from;
        size_t n = 0;
        list_.Walk(from, to, [&](const KeyEntry& e) {
            n += Accepts(e.record) ? 1 : 0;
            return true;
        });
        return n;
    }

    // The first place from i on, inside the scope, whose record the filter shows.
    size_t Shown(size_t i) const
    {
        if (!filter_)
            return i;
        list_.Walk(i, past_, [&](const KeyEntry& e) {
            if (Accepts(e.record))
                return false;
            ++i;
            return true;
        });
        return i;
    }

    const OrderKeys& keys_;
    const KeyList& list_;
    const Table& table_;
    int32_t end_;
    bool passDeleted_;
    const RecordFilter* filter_;
    size_t first_;  // the places inside the scope: [first_, past_)
    size_t past_;
    KeyPlaces ownPlaces_;
    KeyPlaces& visited_;  // the places of the records last stepped to
};

}  // namespace

std::unique_ptr<Traversal> KeyOrderOf(const OrderKeys& keys, const Table& table, bool passDeleted,
                                      const RecordFilter* filter, const OrderScope* scope, KeyPlaces* places)
{
    return std::make_unique<KeyOrder>(keys, table, passDeleted, filter, scope, places);
}

}  // namespace kelsrv
