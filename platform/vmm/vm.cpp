/*
 * Keeps every machine in one registry under a single lock. Control blocks of kControlBlockSize
 * bytes are reused from a spare list once DestroyVM has dropped their machine. Device areas come
 * from one bump offset shared by all machines, so an offset names the same bytes in every control
 * block. Each machine also has its own table from 16-bit selectors to base and limit, which
 * Map_Flat reads to turn a client seg:off pair into a pointer.
 */
#include "platform/vmm/vm.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/vmm/arena.h"
#include "platform/vmm/device.h"
#include "platform/vmm/machines.h"
#include "platform/vmm/sync.h"

namespace vmm {
namespace {

// Device reservations start here and grow upward toward kControlBlockSize.
constexpr uint32_t kFirstDeviceOffset = 0x100;  // below it: the system's own fields

struct Segment {
    std::byte* base;
    uint32_t limit;
};

struct Machine {
    std::byte* control_block;
    std::map<uint16_t, Segment> selectors;
    // Selectors are handed out upward from this value in steps of 8.
    uint16_t next_selector = 0x0087;
};

struct Machines {
    std::mutex lock;
    std::map<VMHandle, Machine> vms;
    std::vector<std::byte*> spare_blocks;
    uint32_t cb_next = kFirstDeviceOffset;
    bool cb_exhausted = false;
};

Machines& All()
{
    static Machines m;
    return m;
}

}  // namespace

VMHandle CreateVM()
{
    Machines& m = All();
    std::lock_guard g(m.lock);
    std::byte* cb;
    if (!m.spare_blocks.empty()) {
        cb = m.spare_blocks.back();
        m.spare_blocks.pop_back();
        // A reused block is cleared so a new machine sees none of the previous machine's device
        // bytes.
        std::memset(cb, 0, kControlBlockSize);
    } else {
        cb = static_cast<std::byte*>(SystemAllocate(kControlBlockSize));
    }
    VMHandle vm = Ref(cb);
    m.vms.emplace(vm, Machine{cb, {}});
    return vm;
}

void DestroyVM(VMHandle vm)
{
    // The notice goes out before the lock is taken and while the machine is still registered, so
    // handlers can still call these functions for it; std::mutex is not re-entrant.
    SendToDevices(VM_Not_Executeable2, vm);
    Machines& m = All();
    std::lock_guard g(m.lock);
    auto it = m.vms.find(vm);
    if (it == m.vms.end())
        SystemFault("DestroyVM of an unknown machine");
    // The block is kept for CreateVM to reuse rather than released.
    m.spare_blocks.push_back(it->second.control_block);
    m.vms.erase(it);
}

void EndPmApp(VMHandle vm) { SendToDevices(End_PM_App2, vm); }

uint32_t Allocate_Device_CB_Area(uint32_t size, uint32_t)
{
    Machines& m = All();
    std::lock_guard g(m.lock);
    // Rounds up to a 4-byte boundary: with cb_next 0x103 and size 8, the area is at 0x104 and
    // cb_next becomes 0x10C. At 0xFFC with size 8 the end would be 0x1004, past the block, so the
    // answer is 0.
    uint32_t at = (m.cb_next + 3) & ~3u;
    if (m.cb_exhausted || size == 0 || at + size > kControlBlockSize)
        return 0;
    m.cb_next = at + size;
    return at;
}

void Deallocate_Device_CB_Area(uint32_t offset, uint32_t)
{
    Machines& m = All();
    std::lock_guard g(m.lock);
    // Offsets below the first device offset, or at or past the bump offset, were never handed out.
    if (offset < kFirstDeviceOffset || offset >= m.cb_next)
        SystemFault("Deallocate_Device_CB_Area of an area never given");
    // Only the latest reservation gives its room back; the bytes are cleared in every machine.
    if (offset + 4 >= m.cb_next) {
        // Clears the returned bytes up to the bump offset in every live machine, so a later
        // reservation at the same offset starts zeroed.
        for (auto& [h, vm] : m.vms)
            std::memset(vm.control_block + offset, 0, m.cb_next - offset);
        m.cb_next = offset;
    }
}

// Only Allocate_Device_CB_Area reads this flag; areas already given out stay valid.
void SetCBAreaExhausted(bool exhausted)
{
    Machines& m = All();
    std::lock_guard g(m.lock);
    m.cb_exhausted = exhausted;
}

uint16_t AllocSelector(VMHandle vm, void* base, uint32_t limit)
{
    Machines& m = All();
    std::lock_guard g(m.lock);
    auto it = m.vms.find(vm);
    if (it == m.vms.end())
        SystemFault("AllocSelector for an unknown machine");
    // The counter only grows, so a freed selector is not handed out again until the 16-bit value
    // wraps: 0x87, 0x8F, 0x97 and so on.
    uint16_t sel = it->second.next_selector;
    it->second.next_selector = static_cast<uint16_t>(sel + 8);
    it->second.selectors[sel] = Segment{static_cast<std::byte*>(base), limit};
    return sel;
}

// An unknown machine or selector is ignored.
void FreeSelector(VMHandle vm, uint16_t selector)
{
    Machines& m = All();
    std::lock_guard g(m.lock);
    auto it = m.vms.find(vm);
    if (it != m.vms.end())
        it->second.selectors.erase(selector);
}

bool GetSelectorLimit(VMHandle vm, uint16_t selector, uint32_t* limit)
{
    Machines& m = All();
    std::lock_guard g(m.lock);
    auto it = m.vms.find(vm);
    if (it == m.vms.end())
        return false;
    auto s = it->second.selectors.find(selector);
    if (s == it->second.selectors.end())
        return false;
    *limit = s->second.limit;
    return true;
}

void* Map_Flat(VMHandle vm, const ClientRegs& regs, uint32_t seg_offset, uint32_t off_offset)
{
    // Keeps both field reads inside the register record; memcpy also avoids any alignment demand
    // on those offsets.
    if (seg_offset + 2 > sizeof(ClientRegs) || off_offset + 4 > sizeof(ClientRegs))
        return nullptr;
    uint16_t sel;
    uint32_t off;
    std::memcpy(&sel, reinterpret_cast<const std::byte*>(&regs) + seg_offset, sizeof sel);
    std::memcpy(&off, reinterpret_cast<const std::byte*>(&regs) + off_offset, sizeof off);
    Machines& m = All();
    std::lock_guard g(m.lock);
    auto it = m.vms.find(vm);
    if (it == m.vms.end())
        return nullptr;
    auto s = it->second.selectors.find(sel);
    // The offset may equal the limit, because a selector covers limit + 1 bytes: with limit 0xFF,
    // offset 0xFF maps and 0x100 gives nullptr.
    if (s == it->second.selectors.end() || off > s->second.limit)
        return nullptr;
    return s->second.base + off;
}

// Does nothing for any handle.
void Cancel_Time_Out(uint32_t) {}

}  // namespace vmm
