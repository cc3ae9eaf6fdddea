/*
 * Checks rt::Item, the runtime's value type. Numbers keep their own kind, display width and
 * decimals, yet all three report the type letter 'N'. Date text either comes back unchanged or,
 * when it is not a valid date, as eight blanks. Text and memo are both strings. A copy of an array
 * shares its contents, so an append made through one copy shows in the other.
 */
#include "platform/runtime/item.h"

#include <gtest/gtest.h>

using rt::Item;
using rt::Type;

TEST(Item, NumbersKeepTheirKindWidthAndDecimals)
{
    Item i = Item::integer(42);
    Item l = Item::longNum(12345678901LL);
    Item d = Item::number(3.25, 8, 2);
    EXPECT_EQ(i.type(), Type::Integer);
    // The expected default widths are 10 for an integer and 20 for a long; a double keeps the
    // width it was given.
    EXPECT_EQ(i.width(), 10);
    EXPECT_EQ(l.type(), Type::Long);
    EXPECT_EQ(l.width(), 20);
    EXPECT_EQ(d.type(), Type::Double);
    EXPECT_EQ(d.width(), 8);
    EXPECT_EQ(d.decimals(), 2);
    // asLong of 3.25 gives 3.
    EXPECT_EQ(d.asLong(), 3);
    EXPECT_DOUBLE_EQ(i.asDouble(), 42.0);
    for (const Item& n : {i, l, d})
        EXPECT_EQ(n.typeLetter(), 'N');
}

TEST(Item, DatesRoundTripThroughText)
{
    struct Case {
        const char* text;
        const char* back;
    };
    // 1900 is not a leap year, because it is divisible by 100 but not by 400, so 19000229 comes
    // back as blanks. 2000 is a leap year, so its 29 February survives. Blank, seven-character and
    // non-digit texts also come back as eight blanks.
    for (Case c : {Case{"20261214", "20261214"}, Case{"20000229", "20000229"}, Case{"19000229", "        "},
                   Case{"        ", "        "}, Case{"2026121", "        "}, Case{"2026x214", "        "}}) {
        EXPECT_EQ(Item::dateText(c.text).asDateText(), c.back) << c.text;
    }
    // 2440588 is the standard Julian day number of 1 January 1970.
    EXPECT_EQ(rt::julianFromYmd(1970, 1, 1), 2440588);
}

TEST(Item, StringsAndMemosAreText)
{
    Item s = Item::text("abc");
    Item m = Item::memo("long text");
    EXPECT_TRUE(s.isString());
    EXPECT_TRUE(m.isString());
    EXPECT_EQ(s.typeLetter(), 'C');
    EXPECT_EQ(m.typeLetter(), 'M');
    EXPECT_EQ(m.len(), 9u);
    // asText of a number gives "" rather than a converted text.
    EXPECT_EQ(Item::integer(1).asText(), "");
}

TEST(Item, ArraysAndBlocksAreSharedByReference)
{
    Item a = Item::array();
    Item alias = a;
    alias.append(Item::text("x"));
    EXPECT_EQ(a.len(), 1u);
    Item b = Item::block([](std::span<Item> args) { return Item::integer(static_cast<int32_t>(args.size())); });
    Item two[2];
    EXPECT_EQ(b.eval(two).asLong(), 2);
    // Evaluating a value that is not a block gives nil.
    EXPECT_TRUE(Item::text("x").eval().isNil());
}
