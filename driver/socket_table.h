// The per-machine table of 32 slots in which sockets (and objects of other drivers) live.
#pragma once
#include <cstdint>

#include "driver/kelsk.h"
#include "platform/vmm/client_regs.h"
#include "platform/vmm/vm.h"

namespace kelsk {

struct TdiSocket;

struct SlotEntry {
    const SlotOps* ops;
    void* object;
};

struct SocketTable {
    uint32_t used;  // bit n set = slot n in use
    SlotEntry slots[kSlotCount];
    uint32_t timeout;
};

uint32_t SlotRegister(vmm::VMHandle vm, uint32_t slot, const SlotOps* ops, void* object);
uint32_t SlotUnregister(vmm::VMHandle vm, uint32_t slot);
// The same, when the slot holds object; ERR_BAD_SOCKET and nothing changed otherwise.
uint32_t SlotUnregisterObject(vmm::VMHandle vm, uint32_t slot, const void* object);
// The socket in the slot named by the caller's EDI, or nullptr (ERR_BAD_SOCKET).
TdiSocket* SockLookup(vmm::VMHandle vm, const vmm::ClientRegs& regs);
// The same, held for a call: the caller gives the hold back with SockRelease.
TdiSocket* SockAcquire(vmm::VMHandle vm, const vmm::ClientRegs& regs);
// Closes every registered object of the machine and frees its table.
void VmCleanup(vmm::VMHandle vm);

}  // namespace kelsk
