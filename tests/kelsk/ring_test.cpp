/*
 * Tests the receive ring on its own: a buffer of kSocketRingCapacity bytes with read and write
 * pointers into it, holding at most capacity minus one bytes. The fixture counts live heap blocks
 * before RingCreate and checks that the count is back after RingDestroy, so every test is also a
 * leak check. A separate test makes each of RingCreate's first two allocations fail in turn.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driver/ring.h"
#include "platform/vmm/heap.h"

namespace {

using namespace kelsk;

constexpr uint32_t kCap = kSocketRingCapacity;

class RingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The baseline is taken before the ring exists, so TearDown's comparison covers the ring's
        // own blocks.
        baseline_ = vmm::HeapLiveBlocks();
        ring = RingCreate(kCap);
        ASSERT_NE(ring, nullptr);
    }
    void TearDown() override
    {
        RingDestroy(ring);
        EXPECT_EQ(vmm::HeapLiveBlocks(), baseline_);
    }
    // Returns n bytes counting up from 'from', wrapping past 255 through the cast, so bytes out of
    // order show up in the data.
    std::vector<uint8_t> Bytes(uint32_t n, uint8_t from)
    {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i)
            v[i] = static_cast<uint8_t>(from + i);
        return v;
    }
    std::size_t baseline_ = 0;
    RecvRing* ring = nullptr;
};

TEST_F(RingTest, NewRingIsEmptyWithFullFreeSpace)
{
    EXPECT_EQ(RingUsed(ring), 0u);
    // RingFree is signed and reports the whole capacity on a new ring.
    EXPECT_EQ(RingFree(ring), static_cast<int32_t>(kCap));
    EXPECT_EQ(RingEmpty(ring), 1u);
    EXPECT_EQ(RingGetPending(ring), 0u);
}

TEST_F(RingTest, CapacityMinusOneFitsAndCapacityDoesNot)
{
    std::vector<uint8_t> big(kCap);
    // A write that does not fit is refused whole with -1 and stores nothing. Capacity minus one is
    // the most the ring takes.
    EXPECT_EQ(RingWrite(ring, big.data(), kCap), -1);
    EXPECT_EQ(RingUsed(ring), 0u);
    EXPECT_EQ(RingWrite(ring, big.data(), kCap - 1), 0);
    EXPECT_EQ(RingUsed(ring), kCap - 1);
    uint8_t one = 1;
    EXPECT_EQ(RingWrite(ring, &one, 1), -1);
    // A zero-length write succeeds even on a full ring.
    EXPECT_EQ(RingWrite(ring, &one, 0), 0);
    EXPECT_EQ(RingUsed(ring), kCap - 1);
    // A length that is negative as a signed number is refused too.
    EXPECT_EQ(RingWrite(ring, &one, 0x80000000u), -1);
}

TEST_F(RingTest, EmptyReadsAndZeroMaxLeaveTheRingAlone)
{
    uint8_t out[8];
    // The pointer itself is compared, so a read of an empty ring must not move read at all.
    uint8_t* before = ring->read;
    EXPECT_EQ(RingRead(ring, out, sizeof out), 0u);
    EXPECT_EQ(ring->read, before);
    auto in = Bytes(5, 1);
    ASSERT_EQ(RingWrite(ring, in.data(), 5), 0);
    // A max of 0 returns 0 and leaves all five bytes in place.
    EXPECT_EQ(RingRead(ring, out, 0), 0u);
    EXPECT_EQ(RingUsed(ring), 5u);
}

TEST_F(RingTest, WriteAndReadEndingExactlyAtEndWrapToBase)
{
    std::vector<uint8_t> fill(kCap - 1), out(kCap);
    ASSERT_EQ(RingWrite(ring, fill.data(), kCap - 1), 0);
    ASSERT_EQ(RingRead(ring, out.data(), kCap - 1), kCap - 1u);
    // read = write = base + cap - 1: one byte more ends at end.
    uint8_t b = 0x5A;
    ASSERT_EQ(RingWrite(ring, &b, 1), 0);
    // A write ending exactly at the buffer's end must leave write at base, not one past the end.
    // The matching read must do the same for read.
    EXPECT_EQ(ring->write, ring->base);
    uint8_t got = 0;
    ASSERT_EQ(RingRead(ring, &got, 1), 1u);
    EXPECT_EQ(got, 0x5A);
    EXPECT_EQ(ring->read, ring->base);
}

TEST_F(RingTest, BytesWrittenAcrossTheEndComeBackInOrder)
{
    std::vector<uint8_t> out(kCap);
    // Writing cap - 100 bytes and reading cap - 200 leaves 100 bytes before the end, with read at
    // base + cap - 200. The 300 bytes that follow fill those last 100 and wrap 200 to the start,
    // so write ends at base + 200.
    auto first = Bytes(kCap - 100, 0);
    ASSERT_EQ(RingWrite(ring, first.data(), kCap - 100), 0);
    ASSERT_EQ(RingRead(ring, out.data(), kCap - 200), kCap - 200);
    auto wrap = Bytes(300, 0x40);
    ASSERT_EQ(RingWrite(ring, wrap.data(), 300), 0);
    EXPECT_LT(ring->write, ring->read);
    EXPECT_EQ(RingUsed(ring), 400u);
    EXPECT_EQ(RingFree(ring), static_cast<int32_t>(kCap - 400));
    std::vector<uint8_t> rest(400);
    // Asking for 1000 returns only the 400 held: the last 100 of first, then all 300 of wrap.
    ASSERT_EQ(RingRead(ring, rest.data(), 1000), 400u);
    EXPECT_TRUE(std::equal(first.end() - 100, first.end(), rest.begin()));
    EXPECT_TRUE(std::equal(wrap.begin(), wrap.end(), rest.begin() + 100));
    EXPECT_EQ(RingEmpty(ring), 1u);
}

TEST_F(RingTest, ReadStopsAtMax)
{
    // Exactly max bytes come out, in order, and 30 stay behind.
    auto in = Bytes(50, 9);
    ASSERT_EQ(RingWrite(ring, in.data(), 50), 0);
    uint8_t out[20];
    EXPECT_EQ(RingRead(ring, out, 20), 20u);
    EXPECT_EQ(out[19], in[19]);
    EXPECT_EQ(RingUsed(ring), 30u);
}

TEST(RingCreate, GivesBackWhatItMadeWhenAnAllocationFails)
{
    std::size_t baseline = vmm::HeapLiveBlocks();
    // The allocation set to fail is 1, then 2, and 0 clears it. Each time RingCreate must return
    // null and give back any block it had already taken.
    for (std::size_t n = 1; n <= 2; ++n) {
        vmm::HeapFailAt(n);
        EXPECT_EQ(RingCreate(kCap), nullptr) << n;
        vmm::HeapFailAt(0);
        EXPECT_EQ(vmm::HeapLiveBlocks(), baseline) << n;
    }
}

}  // namespace
