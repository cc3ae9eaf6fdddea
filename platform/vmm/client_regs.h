// The client register record: a virtual machine's saved registers as a protected-mode entry
// point or INT 2Fh sees and answers them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vmm {

struct ClientRegs {
    uint32_t EDI;    // 0x00
    uint32_t ESI;    // 0x04
    uint32_t EBP;    // 0x08
    uint32_t res0;   // 0x0C
    uint32_t EBX;    // 0x10
    uint32_t EDX;    // 0x14
    uint32_t ECX;    // 0x18
    uint32_t EAX;    // 0x1C
    uint32_t Error;  // 0x20
    uint32_t EIP;    // 0x24
    uint16_t CS;     // 0x28
    uint16_t res1;
    uint32_t EFlags;  // 0x2C
    uint32_t ESP;     // 0x30
    uint16_t SS;      // 0x34
    uint16_t res2;
    uint16_t ES;  // 0x38
    uint16_t res3;
    uint16_t DS;  // 0x3C
    uint16_t res4;
    uint16_t FS;  // 0x40
    uint16_t res5;
    uint16_t GS;  // 0x44
    uint16_t res6;
};

static_assert(offsetof(ClientRegs, ESI) == 0x04);
static_assert(offsetof(ClientRegs, EAX) == 0x1C);
static_assert(offsetof(ClientRegs, EFlags) == 0x2C);
static_assert(offsetof(ClientRegs, DS) == 0x3C);
static_assert(sizeof(ClientRegs) == 0x48);

constexpr uint32_t CF_MASK = 0x1;

inline bool Carry(const ClientRegs& r) { return (r.EFlags & CF_MASK) != 0; }
inline void SetCarry(ClientRegs& r, bool set) { r.EFlags = set ? (r.EFlags | CF_MASK) : (r.EFlags & ~CF_MASK); }

}  // namespace vmm
