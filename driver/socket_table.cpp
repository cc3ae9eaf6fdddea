/*
 * Keeps each machine's table of slots, found through a reference at a fixed offset in the
 * machine's control block, and maps slot numbers to objects and their operations. The table is
 * allocated on the first register, and a used bit marks each taken slot. Unregistering only clears
 * that bit, and lookups pass over sockets that have lost their magic. Cleanup detaches the table,
 * cancels its timeout, calls the close operation of each used slot and frees the table.
 */
#include "driver/socket_table.h"

#include <utility>

#include "driver/driver_state.h"
#include "driver/socket.h"
#include "platform/vmm/arena.h"
#include "platform/vmm/heap.h"
#include "platform/vmm/sync.h"

namespace kelsk {
namespace {

// The machine's table reference in its control block.
uint32_t* TableRefOf(vmm::VMHandle vm)
{
    // No reference exists until the driver has its control block offset; a zero machine handle has
    // none either.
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

// The table's bits, entries and reference change, and a lookup takes its hold, with interrupts
// disabled: a call that finds a socket holds it before a close can drop it.
uint32_t SlotRegister(vmm::VMHandle vm, uint32_t slot, const SlotOps* ops, void* object)
{
    if (slot >= kSlotCount)
        return ERR_BAD_SOCKET;
    uint32_t* ref = TableRefOf(vm);
    if (ref == nullptr)
        return ERR_NO_MEMORY;
    bool have_table;
    {
        vmm::IrqGuard g;
        have_table = *ref != 0;
    }
    SocketTable* fresh = nullptr;
    if (!have_table) {
        // Allocated before interrupts are disabled and installed only if the table is still
        // missing once they are. A table another caller installed meanwhile wins, and this one is
        // freed below.
        fresh = static_cast<SocketTable*>(vmm::HeapAllocate(sizeof(SocketTable), vmm::HEAPZEROINIT));
        if (fresh == nullptr)
            return ERR_NO_MEMORY;
    }
    uint32_t answer = 0;
    {
        vmm::IrqGuard g;
        if (*ref == 0 && fresh != nullptr)
            *ref = vmm::Ref(std::exchange(fresh, nullptr));
        auto* t = vmm::Ptr<SocketTable>(*ref);
        if (t == nullptr) {
            answer = ERR_NO_MEMORY;
        } else if (InUse(t, slot)) {
            // A taken slot is refused whatever it holds; the caller must unregister it first.
            answer = ERR_SLOT_IN_USE;
        } else {
            t->used |= 1u << slot;
            t->slots[slot] = SlotEntry{ops, object};
        }
    }
    if (fresh != nullptr)
        vmm::HeapFree(fresh, 0);
    return answer;
}

uint32_t SlotUnregister(vmm::VMHandle vm, uint32_t slot)
{
    vmm::IrqGuard g;
    SocketTable* t = TableOf(vm);
    if (slot >= kSlotCount || t == nullptr || !InUse(t, slot))
        return ERR_BAD_SOCKET;
    return SlotUnregisterObject(vm, slot, t->slots[slot].object);
}

uint32_t SlotUnregisterObject(vmm::VMHandle vm, uint32_t slot, const void* object)
{
    vmm::IrqGuard g;
    SocketTable* t = TableOf(vm);
    if (slot >= kSlotCount || t == nullptr || !InUse(t, slot) || t->slots[slot].object != object)
        return ERR_BAD_SOCKET;
    // Only the bit clears: the entry keeps its pointers, and the object is not closed here.
    t->used &= ~(1u << slot);
    return 0;
}

TdiSocket* SockLookup(vmm::VMHandle vm, const vmm::ClientRegs& regs)
{
    uint32_t slot = regs.EDI;
    vmm::IrqGuard g;
    SocketTable* t = TableOf(vm);
    if (slot >= kSlotCount || t == nullptr || !InUse(t, slot))
        return nullptr;
    void* object = t->slots[slot].object;
    // A closed socket whose slot is still marked in use reads as no socket.
    return HasSocketMagic(object) ? static_cast<TdiSocket*>(object) : nullptr;
}

TdiSocket* SockAcquire(vmm::VMHandle vm, const vmm::ClientRegs& regs)
{
    vmm::IrqGuard g;
    TdiSocket* s = SockLookup(vm, regs);
    // Held under the same guard as the lookup, so a close cannot drop the socket between the two.
    if (s != nullptr)
        SockRetain(s);
    return s;
}

void VmCleanup(vmm::VMHandle vm)
{
    uint32_t* ref = TableRefOf(vm);
    if (ref == nullptr)
        return;
    SocketTable* t;
    {
        // Detached first: no lookup finds the table while its objects are closed.
        vmm::IrqGuard g;
        t = vmm::Ptr<SocketTable>(std::exchange(*ref, 0u));
    }
    if (t == nullptr)
        return;
    vmm::Cancel_Time_Out(t->timeout);
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        const SlotEntry& e = t->slots[slot];
        // Close runs with interrupts enabled, on the detached table, once for each used slot that
        // has a close operation.
        if (InUse(t, slot) && e.ops != nullptr && e.ops->close != nullptr)
            e.ops->close(e.object);
    }
    vmm::HeapFree(t, 0);
}

}  // namespace kelsk
