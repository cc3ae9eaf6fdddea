// A sorted list of an order's keys that stays cheap as it grows: a treap whose nodes count
// their subtrees, so that reading the entry at a place, finding the place of a key, and
// inserting or erasing at a place each cost a logarithm of the list's length.
#pragma once
#include "server/store/key_expr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelsrv {

struct KeyEntry {
    KeyValue key;
    int32_t record = 0;
};

class KeyList {
public:
    size_t size() const { return root_ == kNil ? 0 : nodes_[root_].count; }
    bool empty() const { return size() == 0; }
    // The entry at place i (0-based, below size()).
    const KeyEntry& operator[](size_t i) const;
    // How many entries, from the first, `inFront` holds for; it must hold for a first run of
    // the entries and for none after it.
    template <class Pred>
    size_t PartitionPoint(Pred inFront) const
    {
        size_t before = 0;
        for (uint32_t n = root_; n != kNil;) {
            const Node& node = nodes_[n];
            if (inFront(node.entry)) {
                before += Count(node.left) + 1;
                n = node.right;
            } else {
                n = node.left;
            }
        }
        return before;
    }
    // Calls f on the entries of the places [from, to) in order, until f answers false.
    template <class F>
    void Walk(size_t from, size_t to, F f) const
    {
        WalkIn(root_, from, std::min(to, size()), f);
    }
    void InsertAt(size_t i, KeyEntry e);
    void EraseAt(size_t i);
    void Clear();

private:
    static constexpr uint32_t kNil = UINT32_MAX;
    struct Node {
        KeyEntry entry;
        uint32_t left = kNil;
        uint32_t right = kNil;
        uint32_t count = 1;  // the entries of the subtree
        uint32_t priority = 0;
    };

    uint32_t Count(uint32_t n) const { return n == kNil ? 0 : nodes_[n].count; }
    // Walk over the places [from, to) of the subtree at n; false once f has answered false.
    template <class F>
    bool WalkIn(uint32_t n, size_t from, size_t to, F& f) const
    {
        if (n == kNil || from >= to)
            return true;
        const Node& node = nodes_[n];
        const size_t left = Count(node.left);
        if (from < left && !WalkIn(node.left, from, std::min(to, left), f))
            return false;
        if (from <= left && left < to && !f(node.entry))
            return false;
        return to <= left + 1 || WalkIn(node.right, from > left + 1 ? from - left - 1 : 0, to - left - 1, f);
    }
    void Recount(uint32_t n);
    // The first k entries of t into `left`, the rest into `right`.
    void Split(uint32_t t, size_t k, uint32_t& left, uint32_t& right);
    uint32_t Merge(uint32_t left, uint32_t right);
    uint32_t NextPriority();

    std::vector<Node> nodes_;
    std::vector<uint32_t> free_;  // nodes erased, to be used again
    uint32_t root_ = kNil;
    uint32_t seed_ = 2463534242u;
};

}  // namespace kelsrv
