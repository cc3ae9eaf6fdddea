// The driver over the scripted transport, with helpers to make and reach sockets.
#pragma once
#include <cstring>
#include <vector>

#include "driver/socket.h"
#include "driver/socket_table.h"
#include "platform/vmm/scripted_transport.h"
#include "platform/vmm/sync.h"
#include "tests/kelsk/harness.h"

namespace kelsk_test {

class ScriptedDriverTest : public DriverTest<vmm::ScriptedTransport> {
protected:
    void Settle() override { transport.CompleteAll(vmm::TDI_CANCELLED); }

    void Create(uint32_t slot, uint32_t protocol = 6)
    {
        Answer a = machine->Api(kelsk::API_SOCKET, slot, protocol);
        ASSERT_EQ(a.eax, 0u);
    }
    // A connected stream socket in slot, made non-blocking when asked.
    void Connected(uint32_t slot, bool nonblocking = false)
    {
        Create(slot);
        Answer a = machine->Api(kelsk::API_CONNECT, slot, 0x0100007F, 0, 0x5000);
        ASSERT_EQ(a.eax, 0u);
        if (nonblocking) {
            ASSERT_EQ(machine->Api(kelsk::API_NONBLOCK, slot, 0, 1, 1).eax, 0u);
        }
    }
    kelsk::TdiSocket* Sock(uint32_t slot)
    {
        vmm::ClientRegs r{};
        r.EDI = slot;
        return kelsk::SockLookup(machine->vm(), r);
    }
    uint32_t Connection() { return transport.CallsOf("TdiConnect").back().handle; }
    // Calls blocked on the socket in slot.
    std::size_t Blocked(uint32_t slot)
    {
        vmm::IrqGuard g;
        std::size_t n = 0;
        for (kelsk::SockWaiter* w = Sock(slot)->waiters; w != nullptr; w = w->next)
            ++n;
        return n;
    }

    Answer Send(uint32_t slot, std::vector<uint8_t> bytes)
    {
        return machine->Transfer(kelsk::API_SEND, slot, bytes, static_cast<uint32_t>(bytes.size()));
    }
    Answer Recv(uint32_t slot, std::vector<uint8_t>& into)
    {
        return machine->Transfer(kelsk::API_RECV, slot, into, static_cast<uint32_t>(into.size()));
    }
    // Queued bytes as a send of nothing reports them (low 16 bits of ECX).
    uint32_t StatusWord(uint32_t slot)
    {
        std::vector<uint8_t> none(1);
        return machine->Transfer(kelsk::API_SEND, slot, none, 0).regs.ECX;
    }
};

}  // namespace kelsk_test
