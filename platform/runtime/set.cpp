#include "platform/runtime/set.h"

#include <array>

namespace rt {

namespace {

std::array<Item, static_cast<size_t>(Set::Count)> startValues()
{
    std::array<Item, static_cast<size_t>(Set::Count)> v;
    auto at = [&](Set s) -> Item& { return v[static_cast<size_t>(s)]; };
    at(Set::Exact) = Item::logical(false);
    at(Set::Fixed) = Item::logical(false);
    at(Set::Decimals) = Item::integer(2);
    at(Set::DateFormat) = Item::text("mm/dd/yy");
    at(Set::Epoch) = Item::integer(1900);
    at(Set::Path) = Item::text("");
    at(Set::Default) = Item::text("");
    at(Set::Exclusive) = Item::logical(true);
    at(Set::SoftSeek) = Item::logical(false);
    at(Set::Unique) = Item::logical(false);
    at(Set::Deleted) = Item::logical(false);
    at(Set::Color) = Item::text("W/N,N/W,N,N,N/W");
    at(Set::Cursor) = Item::integer(1);
    at(Set::AutOpen) = Item::logical(true);
    at(Set::AutOrder) = Item::integer(0);
    at(Set::AutoShare) = Item::integer(0);
    return v;
}

auto& sets()
{
    static auto v = startValues();
    return v;
}

}  // namespace

Item getSet(Set s) { return sets()[static_cast<size_t>(s)]; }

Item setSet(Set s, Item v)
{
    Item& cur = sets()[static_cast<size_t>(s)];
    Item old = cur;
    if (s == Set::AutoShare && !kNewerLine)
        return old;
    bool sameKind =
        (cur.isLogical() && v.isLogical()) || (cur.isNumeric() && v.isNumeric()) || (cur.isString() && v.isString());
    if (sameKind)
        cur = std::move(v);
    return old;
}

bool setDeleted() { return getSet(Set::Deleted).asLogical(); }
int setEpoch() { return static_cast<int>(getSet(Set::Epoch).asLong()); }
bool setExclusive() { return getSet(Set::Exclusive).asLogical(); }

void resetSets() { sets() = startValues(); }

}  // namespace rt
