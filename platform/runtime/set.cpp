/*
 * Holds the runtime settings in one array indexed by Set, filled with start values on first use.
 * getSet returns a copy. setSet returns the previous value and replaces it only with a value of
 * the same kind, turning "ON" and "OFF" text into logicals for logical settings. setByNumber maps
 * the language's setting numbers to Set values, and AutoShare is offered only on the newer runtime
 * line.
 */
#include "platform/runtime/set.h"

#include "platform/runtime/stdfuncs.h"

#include <array>
#include <utility>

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
    at(Set::Cancel) = Item::logical(true);
    at(Set::Debug) = Item::logical(false);
    at(Set::Color) = Item::text("W/N,N/W,N,N,N/W");
    at(Set::Cursor) = Item::integer(1);
    at(Set::AutOpen) = Item::logical(true);
    at(Set::AutOrder) = Item::integer(0);
    at(Set::AutoShare) = Item::integer(0);
    at(Set::Confirm) = Item::logical(false);
    return v;
}

// Because the array is a function-local static, the start values are put in place on the first
// call.
auto& sets()
{
    static auto v = startValues();
    return v;
}

// Only the listed numbers are known settings. Any other number, including the gaps in the
// sequence, maps to no setting.
constexpr std::pair<int, Set> kNumbers[] = {
    {1, Set::Exact},    {2, Set::Fixed},    {3, Set::Decimals},  {4, Set::DateFormat}, {5, Set::Epoch},
    {6, Set::Path},     {7, Set::Default},  {8, Set::Exclusive}, {9, Set::SoftSeek},   {10, Set::Unique},
    {11, Set::Deleted}, {12, Set::Cancel},  {13, Set::Debug},    {15, Set::Color},     {16, Set::Cursor},
    {27, Set::Confirm}, {45, Set::AutOpen}, {46, Set::AutOrder}, {47, Set::AutoShare},
};

// "ON" and "OFF" as the logical they stand for; other values as they are.
Item onOff(Item v)
{
    if (!v.isString())
        return v;
    // Blanks around the word and its case are ignored, so " on " gives true. "YES" stays a string,
    // and setSet then refuses it.
    std::string word = upperText(trimLeft(trimRight(v.asText())));
    if (word == "ON" || word == "OFF")
        return Item::logical(word == "ON");
    return v;
}

}  // namespace

Item getSet(Set s) { return sets()[static_cast<size_t>(s)]; }

Item setSet(Set s, Item v)
{
    Item& cur = sets()[static_cast<size_t>(s)];
    Item old = cur;
    // On the older line AutoShare cannot be changed, and the call only reports its value.
    if (s == Set::AutoShare && !kNewerLine)
        return old;
    if (cur.isLogical())
        v = onOff(std::move(v));
    // Integer, Long and Double count as one kind. A value of another kind is dropped without an
    // error, and the old value still comes back.
    bool sameKind =
        (cur.isLogical() && v.isLogical()) || (cur.isNumeric() && v.isNumeric()) || (cur.isString() && v.isString());
    if (sameKind)
        cur = std::move(v);
    return old;
}

std::optional<Set> setByNumber(int n)
{
    for (const auto& [number, s] : kNumbers)
        if (number == n)
            return s == Set::AutoShare && !kNewerLine ? std::nullopt : std::optional<Set>(s);
    return std::nullopt;
}

bool setDeleted() { return getSet(Set::Deleted).asLogical(); }
int setEpoch() { return static_cast<int>(getSet(Set::Epoch).asLong()); }
bool setExclusive() { return getSet(Set::Exclusive).asLogical(); }

// Puts every setting back to its start value.
void resetSets() { sets() = startValues(); }

}  // namespace rt
