/*
 * Routes protected-mode calls by the function code in EAX. Version, socket creation and the two
 * TDI queries need no socket. Any other code up to API_LAST_SOCKET_CODE acquires the socket, runs
 * through SocketCall and releases it, and codes above that are rejected. The answer goes back in
 * EAX, with carry set by a rule that depends on the code.
 */
#include "driver/driver_state.h"
#include "driver/kelsk.h"
#include "driver/socket.h"
#include "driver/socket_table.h"
#include "platform/vmm/arena.h"
#include "platform/vmm/vtdi.h"

namespace kelsk {
namespace {

uint32_t SocketCall(vmm::VMHandle vm, vmm::ClientRegs& regs, uint32_t code, TdiSocket* s)
{
    switch (code) {
    case API_CLOSE: return SockClose(vm, regs, s);
    case API_CONNECT: return SockConnect(vm, regs, s);
    case API_SEND: return SockSend(vm, regs, s);
    case API_RECV: return SockRecv(vm, regs, s);
    // Still needs a valid socket, though only the fixed constants are returned.
    case API_CONSTANTS: regs.EBX = API_CONSTANT_EBX; return API_CONSTANT_EAX;
    case API_GETSOCKNAME: return SockGetName(vm, regs, s);
    case API_NONBLOCK: return SockNonBlockOption(vm, regs, s);
    // A code in range without a handler answers 0 with carry clear.
    default: return 0;
    }
}

}  // namespace

void PmApiDispatch(vmm::VMHandle vm, vmm::ClientRegs& regs)
{
    uint32_t code = regs.EAX;
    switch (code) {
    case API_VERSION:
        regs.EAX = API_VERSION_VALUE;
        vmm::SetCarry(regs, false);
        return;
    case API_SOCKET:
        regs.EAX = SockCreate(vm, regs);
        vmm::SetCarry(regs, regs.EAX != 0);
        return;
    // Both TDI queries leave the carry flag as it was.
    case API_TDI_VERSION: regs.EAX = QueryTdiVersion(); return;
    case API_TDI_TABLE: {
        vmm::TdiDispatchTable* table = vmm::VTDI_Get_Info(kTransportName);
        regs.EAX = table == nullptr ? 0 : vmm::Ref(table);
        return;
    }
    default: break;
    }
    if (code > API_LAST_SOCKET_CODE) {
        regs.EAX = ERR_UNKNOWN_FUNCTION;
        vmm::SetCarry(regs, true);
        return;
    }
    // Held for the whole call: a close from another thread cannot free it under the call.
    TdiSocket* s = SockAcquire(vm, regs);
    if (s == nullptr) {
        regs.EAX = ERR_BAD_SOCKET;
        vmm::SetCarry(regs, true);
        return;
    }
    uint32_t answer = SocketCall(vm, regs, code, s);
    SockRelease(s);
    regs.EAX = answer;
    // Send and receive return a byte count, so only a negative answer is a failure; every other
    // call fails on any nonzero answer, for example ERR_NOT_BOUND.
    bool signed_rule = code == API_SEND || code == API_RECV;
    vmm::SetCarry(regs, signed_rule ? static_cast<int32_t>(answer) < 0 : answer != 0);
}

void PmApiEntry(vmm::VMHandle vm, vmm::ClientRegs* regs) { PmApiDispatch(vm, *regs); }

}  // namespace kelsk
