/*
 * Checks the vmm heap through its public calls. Blocks lie below 4 GiB and come back unchanged
 * through Ref and Ptr. Fresh blocks are zeroed or filled with kHeapFreshByte. HeapLiveBlocks
 * counts the blocks still held. HeapFailAt makes one chosen allocation fail. Freed memory serves
 * later requests of other sizes, and a second free of the same block ends the process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/vmm/arena.h"
#include "platform/vmm/heap.h"

namespace {

TEST(Heap, BlocksLieBelow4GiBAndAreZeroedOrPoisoned)
{
    std::size_t before = vmm::HeapLiveBlocks();
    auto* z = static_cast<uint8_t*>(vmm::HeapAllocate(100, vmm::HEAPZEROINIT));
    auto* p = static_cast<uint8_t*>(vmm::HeapAllocate(100, 0));
    ASSERT_NE(z, nullptr);
    ASSERT_NE(p, nullptr);
    // The address must fit in 32 bits and survive vmm::Ref and then vmm::Ptr unchanged.
    EXPECT_LE(reinterpret_cast<uintptr_t>(p), 0xFFFFFFFFull);
    EXPECT_EQ(vmm::Ptr<uint8_t>(vmm::Ref(p)), p);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(z[i], 0);
        EXPECT_EQ(p[i], vmm::kHeapFreshByte);
    }
    // The count is compared with its value before this test, since other tests share the heap.
    EXPECT_EQ(vmm::HeapLiveBlocks(), before + 2);
    vmm::HeapFree(z, 0);
    vmm::HeapFree(p, 0);
    EXPECT_EQ(vmm::HeapLiveBlocks(), before);
}

TEST(Heap, TheNthAllocationFails)
{
    // With 3 armed, only the third allocation fails; the fourth succeeds again, and the counter
    // still counts all four.
    vmm::HeapFailAt(3);
    void* a = vmm::HeapAllocate(8, 0);
    void* b = vmm::HeapAllocate(8, 0);
    void* c = vmm::HeapAllocate(8, 0);
    void* d = vmm::HeapAllocate(8, 0);
    EXPECT_EQ(vmm::HeapAllocationsSinceArm(), 4u);
    // Arming 0 keeps the armed failure from reaching later allocations.
    vmm::HeapFailAt(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    vmm::HeapFree(a, 0);
    vmm::HeapFree(b, 0);
    vmm::HeapFree(d, 0);
}

// Rounds of 40 MB in blocks of one size, 4 KB in the first round and twice as large in each
// next one, each round freed before the next: the 560 MB asked in all fit into memory freed
// by the rounds before.
TEST(Heap, FreedMemoryServesAnySize)
{
    std::size_t before = vmm::HeapLiveBlocks();
    constexpr std::size_t kRound = std::size_t{40} << 20;
    // The last round uses 4096 << 13 = 32 MB blocks; rounding up to whole blocks, it takes two of
    // them.
    for (int round = 0; round < 14; ++round) {
        const std::size_t size = std::size_t{4096} << round;
        std::vector<void*> blocks;
        for (std::size_t n = 0; n < kRound; n += size) {
            blocks.push_back(vmm::HeapAllocate(size, 0));
            ASSERT_NE(blocks.back(), nullptr) << "a block of " << size << " bytes";
        }
        for (void* b : blocks)
            vmm::HeapFree(b, 0);
    }
    EXPECT_EQ(vmm::HeapLiveBlocks(), before);
}

// 1 << 31 bytes is 2 GiB, which is refused with null.
TEST(Heap, OversizedRequestsFail) { EXPECT_EQ(vmm::HeapAllocate(std::size_t{1} << 31, 0), nullptr); }

TEST(HeapDeathTest, DoubleFreeStops)
{
    // The threadsafe style runs the death test in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void* a = vmm::HeapAllocate(8, 0);
    vmm::HeapFree(a, 0);
    EXPECT_DEATH(vmm::HeapFree(a, 0), "double free");
}

}  // namespace
