/*
 * Implements the treap by place. Nodes live in one vector and point to each other by index, with
 * kNil meaning none, and each node keeps its subtree's count. Insert and erase split the tree at a
 * place and merge the pieces back. Merging by random priority keeps the tree balanced in
 * expectation, and erased nodes wait on a free list for reuse.
 */
#include "server/store/key_list.h"

#include <utility>

namespace kelsrv {

// Descends by counts. If i is below the left subtree's count, it goes left; if equal, this node is
// the answer; otherwise it skips the left subtree and the node and goes right. i must be below
// size().
const KeyEntry& KeyList::operator[](size_t i) const
{
    uint32_t n = root_;
    for (;;) {
        const Node& node = nodes_[n];
        const size_t left = Count(node.left);
        if (i < left) {
            n = node.left;
        } else if (i == left) {
            return node.entry;
        } else {
            i -= left + 1;
            n = node.right;
        }
    }
}

void KeyList::Recount(uint32_t n) { nodes_[n].count = Count(nodes_[n].left) + Count(nodes_[n].right) + 1; }

void KeyList::Split(uint32_t t, size_t k, uint32_t& left, uint32_t& right)
{
    if (t == kNil) {
        left = right = kNil;
        return;
    }
    const size_t before = Count(nodes_[t].left);
    if (k <= before) {
        uint32_t l = kNil;
        Split(nodes_[t].left, k, left, l);
        nodes_[t].left = l;
        right = t;
    } else {
        uint32_t r = kNil;
        Split(nodes_[t].right, k - before - 1, r, right);
        nodes_[t].right = r;
        left = t;
    }
    Recount(t);
}

// Every entry of left must come before every entry of right. The root with the higher priority
// stays on top, so priorities form a heap.
uint32_t KeyList::Merge(uint32_t left, uint32_t right)
{
    if (left == kNil)
        return right;
    if (right == kNil)
        return left;
    if (nodes_[left].priority > nodes_[right].priority) {
        nodes_[left].right = Merge(nodes_[left].right, right);
        Recount(left);
        return left;
    }
    nodes_[right].left = Merge(left, nodes_[right].left);
    Recount(right);
    return right;
}

// A xorshift step gives each new node its priority. The fixed starting seed makes the tree's shape
// repeat from run to run.
uint32_t KeyList::NextPriority()
{
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return seed_;
}

void KeyList::InsertAt(size_t i, KeyEntry e)
{
    uint32_t n;
    if (!free_.empty()) {
        n = free_.back();
        free_.pop_back();
        nodes_[n] = Node{std::move(e)};
    } else {
        n = uint32_t(nodes_.size());
        nodes_.push_back(Node{std::move(e)});
    }
    nodes_[n].priority = NextPriority();
    uint32_t left = kNil, right = kNil;
    Split(root_, i, left, right);
    root_ = Merge(Merge(left, n), right);
}

// Places at or past size() are ignored. The erased node's entry is reset so its key text is
// released while the node waits for reuse.
void KeyList::EraseAt(size_t i)
{
    if (i >= size())
        return;
    uint32_t left = kNil, rest = kNil, one = kNil, right = kNil;
    Split(root_, i, left, rest);
    Split(rest, 1, one, right);
    nodes_[one].entry = KeyEntry{};
    free_.push_back(one);
    root_ = Merge(left, right);
}

void KeyList::Clear()
{
    nodes_.clear();
    free_.clear();
    root_ = kNil;
}

}  // namespace kelsrv
