#include "driver/socket_table.h"

#include "driver/driver_state.h"
#include "driver/socket.h"
#include "platform/vmm/arena.h"
#include "platform/vmm/heap.h"

namespace kelsk {
namespace {

// The machine's table reference in its control block.
uint32_t* TableRefOf(vmm::VMHandle vm)
{
    if (g_driver.cb_offset == 0 || vm == 0)
        return nullptr;
    return vmm::Ptr<uint32_t>(vm + g_driver.cb_offset);
}

SocketTable* TableOf(vmm::VMHandle vm)
{
    uint32_t* ref = TableRefOf(vm);
    return ref == nullptr ? nullptr : vmm::Ptr<SocketTable>(*ref);
}

bool InUse(const SocketTable* t, uint32_t slot) { return (t->used >> slot) & 1u; }

}  // namespace

uint32_t SlotRegister(vmm::VMHandle vm, uint32_t slot, const SlotOps* ops, void* object)
{
    if (slot >= kSlotCount)
        return ERR_BAD_SOCKET;
    uint32_t* ref = TableRefOf(vm);
    if (ref == nullptr)
        return ERR_NO_MEMORY;
    auto* t = vmm::Ptr<SocketTable>(*ref);
    if (t == nullptr) {
        t = static_cast<SocketTable*>(vmm::HeapAllocate(sizeof(SocketTable), vmm::HEAPZEROINIT));
        if (t == nullptr)
            return ERR_NO_MEMORY;
        *ref = vmm::Ref(t);
    }
    if (InUse(t, slot))
        return ERR_SLOT_IN_USE;
    t->used |= 1u << slot;
    t->slots[slot] = SlotEntry{ops, object};
    return 0;
}

uint32_t SlotUnregister(vmm::VMHandle vm, uint32_t slot)
{
    SocketTable* t = TableOf(vm);
    if (slot >= kSlotCount || t == nullptr || !InUse(t, slot))
        return ERR_BAD_SOCKET;
    t->used &= ~(1u << slot);
    return 0;
}

TdiSocket* SockLookup(vmm::VMHandle vm, const vmm::ClientRegs& regs)
{
    uint32_t slot = regs.EDI;
    SocketTable* t = TableOf(vm);
    if (slot >= kSlotCount || t == nullptr || !InUse(t, slot))
        return nullptr;
    void* object = t->slots[slot].object;
    return HasSocketMagic(object) ? static_cast<TdiSocket*>(object) : nullptr;
}

void VmCleanup(vmm::VMHandle vm)
{
    uint32_t* ref = TableRefOf(vm);
    if (ref == nullptr || *ref == 0)
        return;
    auto* t = vmm::Ptr<SocketTable>(*ref);
    vmm::Cancel_Time_Out(t->timeout);
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        const SlotEntry& e = t->slots[slot];
        if (InUse(t, slot) && e.ops != nullptr && e.ops->close != nullptr)
            e.ops->close(e.object);
    }
    *ref = 0;
    vmm::HeapFree(t, 0);
}

}  // namespace kelsk
