// SET(): the settings by their language numbers, read and changed.
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/set.h"
#include "platform/runtime/stdfuncs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Calls the built-in SET through rt::call. The one-number overload reads a setting; the
// two-argument overload changes it and returns what SET returns.
rt::Item Set(std::vector<rt::Item> args) { return rt::call(rt::builtinFunction("SET"), args); }
rt::Item Set(int n) { return Set({rt::Item::integer(n)}); }
rt::Item Set(int n, rt::Item v) { return Set({rt::Item::integer(n), v}); }

class SetFunction : public testing::Test {
protected:
    // Resetting both before and after each test means every case starts from the start values and
    // leaves none of its changes behind.
    void SetUp() override { rt::resetSets(); }
    void TearDown() override { rt::resetSets(); }
};

TEST_F(SetFunction, StartValuesByNumber)
{
    struct Case {
        int n;
        rt::Item value;
    };
    const Case cases[] = {
        {1, rt::Item::logical(false)},   {2, rt::Item::logical(false)},  {3, rt::Item::integer(2)},
        {4, rt::Item::text("mm/dd/yy")}, {5, rt::Item::integer(1900)},   {8, rt::Item::logical(true)},
        {9, rt::Item::logical(false)},   {10, rt::Item::logical(false)}, {11, rt::Item::logical(false)},
        {12, rt::Item::logical(true)},   {13, rt::Item::logical(false)}, {45, rt::Item::logical(true)},
        {46, rt::Item::integer(0)},
    };
    // Comparing through all four accessors requires both the type and the content to match,
    // whatever the setting's kind.
    for (const Case& c : cases) {
        rt::Item v = Set(c.n);
        EXPECT_EQ(v.type(), c.value.type()) << c.n;
        EXPECT_EQ(v.asLogical(), c.value.asLogical()) << c.n;
        EXPECT_EQ(v.asLong(), c.value.asLong()) << c.n;
        EXPECT_EQ(v.asText(), c.value.asText()) << c.n;
    }
    // Unknown numbers give nil, including 0, gaps such as 14 and 44, and negative numbers.
    for (int unknown : {0, 14, 17, 44, 48, 300, -11})
        EXPECT_TRUE(Set(unknown).isNil()) << unknown;
    // The number must be numeric: the text "11" gives nil.
    EXPECT_TRUE(Set({rt::Item::text("11")}).isNil());
    // A 64-bit number whose low 32 bits are 11 also gives nil, so it is not cut down to 32 bits.
    EXPECT_TRUE(Set({rt::Item::longNum(int64_t{1} << 32 | 11)}).isNil());
}

TEST_F(SetFunction, ANewValueComesBackAsThePreviousOne)
{
    // The value returned is the previous one; the new value is visible through setDeleted.
    EXPECT_FALSE(Set(11, rt::Item::logical(true)).asLogical());
    EXPECT_TRUE(rt::setDeleted());
    EXPECT_TRUE(Set(11).asLogical());

    EXPECT_EQ(Set(5, rt::Item::integer(1950)).asLong(), 1900);
    EXPECT_EQ(rt::setEpoch(), 1950);

    // Text is read as ON or OFF regardless of case and surrounding blanks: " off " sets false and
    // "On" sets true.
    EXPECT_TRUE(Set(8, rt::Item::text(" off ")).asLogical());
    EXPECT_FALSE(rt::setExclusive());
    EXPECT_FALSE(Set(8, rt::Item::text("On")).asLogical());
    EXPECT_TRUE(rt::setExclusive());

    EXPECT_FALSE(Set(9, rt::Item::text("ON")).asLogical());
    // Number 9 is SoftSeek and 45 is AutOpen.
    EXPECT_TRUE(rt::getSet(rt::Set::SoftSeek).asLogical());
    EXPECT_TRUE(Set(45, rt::Item::logical(false)).asLogical());
    EXPECT_FALSE(rt::getSet(rt::Set::AutOpen).asLogical());
}

TEST_F(SetFunction, AValueOfTheWrongKindChangesNothing)
{
    struct Case {
        int n;
        rt::Item bad;
    };
    const Case cases[] = {
        {11, rt::Item::text("YES")}, {11, rt::Item::integer(1)},   {11, rt::Item()},
        {5, rt::Item::text("1950")}, {5, rt::Item::logical(true)}, {4, rt::Item::integer(3)},
    };
    for (const Case& c : cases) {
        rt::Item before = Set(c.n);
        // A new value of the wrong kind, nil included, still returns the previous value and leaves
        // the setting unchanged.
        rt::Item previous = Set(c.n, c.bad);
        EXPECT_EQ(previous.asLong(), before.asLong()) << c.n;
        EXPECT_EQ(Set(c.n).asLogical(), before.asLogical()) << c.n;
        EXPECT_EQ(Set(c.n).asLong(), before.asLong()) << c.n;
        EXPECT_EQ(Set(c.n).asText(), before.asText()) << c.n;
    }
}

TEST_F(SetFunction, AutoShareOnlyInTheNewerLine)
{
    // Number 47 (AutoShare) is a SET number only in the newer line. In the older one SET returns
    // nil and the setting stays 0.
    if (rt::kNewerLine) {
        EXPECT_EQ(Set(47, rt::Item::integer(2)).asLong(), 0);
        EXPECT_EQ(Set(47).asLong(), 2);
    } else {
        EXPECT_TRUE(Set(47, rt::Item::integer(2)).isNil());
        EXPECT_EQ(rt::getSet(rt::Set::AutoShare).asLong(), 0);
    }
}

}  // namespace
