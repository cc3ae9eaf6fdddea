// Virtual machines: control blocks with the device area reservation, a selector table per
// machine for flat mapping of client buffers, and time-outs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/vmm/client_regs.h"

namespace vmm {

// A machine's handle is the 32-bit address of its control block.
using VMHandle = uint32_t;

constexpr std::size_t kControlBlockSize = 0x1000;

VMHandle CreateVM();
// Sends VM_Not_Executeable2 to every loaded device, then frees the control block.
void DestroyVM(VMHandle vm);
// Sends End_PM_App2 to every loaded device.
void EndPmApp(VMHandle vm);

// Reserves size bytes at the same offset in every machine's control block; 0 on failure.
uint32_t Allocate_Device_CB_Area(uint32_t size, uint32_t flags);
void Deallocate_Device_CB_Area(uint32_t offset, uint32_t flags);
// Makes the next reservations fail (as when the control block is full).
void SetCBAreaExhausted(bool exhausted);

// Selector table of a machine: a selector names limit + 1 bytes at base.
uint16_t AllocSelector(VMHandle vm, void* base, uint32_t limit);
void FreeSelector(VMHandle vm, uint16_t selector);
// The limit of a selector; false when the machine has no such selector.
bool GetSelectorLimit(VMHandle vm, uint16_t selector, uint32_t* limit);

// The flat address of seg:off, where seg is the 16-bit field at seg_offset and off the 32-bit
// field at off_offset of the client register record; nullptr when the selector is unknown
// or the offset lies past its limit.
void* Map_Flat(VMHandle vm, const ClientRegs& regs, uint32_t seg_offset, uint32_t off_offset);

// Nothing arms time-outs here; a 0 handle is ignored.
void Cancel_Time_Out(uint32_t handle);

}  // namespace vmm
