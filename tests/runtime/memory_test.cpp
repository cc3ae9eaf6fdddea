/*
 * Checks the runtime allocator's counter of live blocks and its fault injection. Each successful
 * allocate or allocateOrNull adds one live block, and each release removes one. failAllocation(n)
 * makes the nth allocation after it fail exactly once. On that failure, allocateOrNull returns
 * null, while allocate ends the process with exit code 1 and error 9006.
 */
#include "platform/runtime/memory.h"

#include <gtest/gtest.h>

TEST(Memory, BlocksAreCountedUntilReleased)
{
    long before = rt::liveBlocks();
    void* a = rt::allocate(16);
    // A zero-byte request still returns a non-null block and is counted.
    void* b = rt::allocateOrNull(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(rt::liveBlocks(), before + 2);
    rt::release(a);
    rt::release(b);
    // Releasing null leaves the count as it was.
    rt::release(nullptr);
    EXPECT_EQ(rt::liveBlocks(), before);
}

TEST(Memory, TheNthAllocationFailsOnce)
{
    long before = rt::liveBlocks();
    // Counting starts at the next call, so the third call fails and the fourth succeeds again. The
    // failed call adds no live block, which is why the count rises by 3.
    rt::failAllocation(3);
    void* first = rt::allocateOrNull(8);
    void* second = rt::allocate(8);
    void* third = rt::allocateOrNull(8);
    void* fourth = rt::allocateOrNull(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    EXPECT_EQ(rt::liveBlocks(), before + 3);
    for (void* p : {first, second, fourth})
        rt::release(p);
    EXPECT_EQ(rt::liveBlocks(), before);
}

TEST(MemoryDeathTest, AllocateEndsTheProgramWhenNoMemoryIsLeft)
{
    // The threadsafe style runs the death test in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rt::failAllocation(1);
            rt::allocate(8);
        },
        testing::ExitedWithCode(1), "Unrecoverable error 9006: Out of memory");
}
