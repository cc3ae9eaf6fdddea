// The system heap: blocks below 4 GiB, poisoned when not zero-filled and when freed, counted
// so that tests find leaks, with a switch that makes a chosen allocation fail.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vmm {

constexpr uint32_t HEAPZEROINIT = 1;

// The block, or nullptr. flags: HEAPZEROINIT or 0.
void* HeapAllocate(std::size_t size, uint32_t flags);
void HeapFree(void* block, uint32_t flags);

// Blocks allocated and not yet freed.
std::size_t HeapLiveBlocks();
// The nth allocation from now (1 = the next one) fails; 0 switches the failure off.
void HeapFailAt(std::size_t n);
// Allocations made since the last HeapFailAt.
std::size_t HeapAllocationsSinceArm();

constexpr uint8_t kHeapFreshByte = 0xA5;
constexpr uint8_t kHeapFreedByte = 0xDD;

}  // namespace vmm
