// Memory below 4 GiB. The driver stores 32-bit references to system objects in records whose
// byte layout is fixed, so everything the system hands out lives in one low mapping.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vmm {

// Bump allocation of system-owned memory (control blocks, dispatch tables); never freed.
void* SystemAllocate(std::size_t size);

// The low region that the system heap carves its blocks from.
struct HeapRegion {
    std::byte* base;
    std::size_t size;
};
HeapRegion HeapRegionOf();

// 32-bit reference of a low address, and back.
uint32_t Ref(const void* p);
template <class T>
T* Ptr(uint32_t ref)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(ref));
}

}  // namespace vmm
