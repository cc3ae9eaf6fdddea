/*
 * Drives the driver's entry point with raw registers over the scripted transport. The function
 * code goes in EAX, the slot in EDI, further arguments in other registers, and the carry flag is
 * both an input and an output. A table of rows checks, code by code, the EAX and carry that come
 * back, including codes out of range, free slots and carry set on entry. The other tests steer the
 * scripted TDI layer's version and table answers, read and set the non-blocking option, and reuse
 * a slot after a close.
 */
#include <gtest/gtest.h>

#include "platform/vmm/arena.h"
#include "tests/kelsk/scripted.h"

namespace kelsk_test {
namespace {

using namespace kelsk;

// Slot 0 holds a stream socket, slot 1 is free.
class PmApiTest : public ScriptedDriverTest {
protected:
    // Create runs after the base SetUp and asserts that API_SOCKET answers 0, so every test starts
    // with slot 0 taken and slot 1 free.
    void SetUp() override
    {
        ScriptedDriverTest::SetUp();
        Create(0);
    }
};

// One call: the input registers and carry, then the EAX and carry expected back.
struct Row {
    uint32_t eax, edi, ebx, ecx;
    bool carry_in;
    uint32_t want_eax;
    bool want_carry;
};

TEST_F(PmApiTest, RegistersInEaxAndCarryOut)
{
    // Code 101 answers with this value: the transport's TDI table as vmm::Ref encodes it.
    const uint32_t table = vmm::Ref(transport.Table());
    // Codes 17, 99, 102, 0xFFFFFFFF and 0x80000000 all get 0x1234 with carry set. Rows that enter
    // with carry set and expect 0 show that a success clears carry. Codes 100 and 101 leave carry
    // as it came in. Rows with EDI 1 hit the free slot and get ERR_BAD_SOCKET. Code 1 checks the
    // slot range, the protocol and an occupied slot. Code 13 on an unconnected socket gets
    // ERR_NOT_BOUND.
    const Row rows[] = {
        {0, 0, 0, 0, true, 5, false},
        {0, 77, 0, 0, false, 5, false},
        {17, 0, 0, 0, false, 0x1234, true},
        {99, 0, 0, 0, false, 0x1234, true},
        {102, 40, 0, 0, false, 0x1234, true},
        {0xFFFFFFFF, 0, 0, 0, false, 0x1234, true},
        {0x80000000, 0, 0, 0, false, 0x1234, true},
        {3, 0, 0, 0, true, 0, false},
        {3, 1, 0, 0, false, ERR_BAD_SOCKET, true},
        {4, 0, 0, 0, true, 0, false},
        {5, 0, 0, 0, true, 0, false},
        {6, 0, 0, 0, true, 0, false},
        {10, 0, 0, 0, true, 0, false},
        {12, 0, 0, 0, true, 0, false},
        {14, 0, 0, 0, true, 0, false},
        {16, 0, 0, 0, true, 0, false},
        {16, 1, 0, 0, false, ERR_BAD_SOCKET, true},
        {11, 0, 0, 0, false, 0x10000000, true},
        {11, 1, 0, 0, false, ERR_BAD_SOCKET, true},
        {1, 32, 6, 0, false, ERR_BAD_SOCKET, true},
        {1, 0xFFFFFFFF, 6, 0, false, ERR_BAD_SOCKET, true},
        {1, 2, 5, 0, false, ERR_BAD_ARGUMENT, true},
        {1, 0, 6, 0, false, ERR_SLOT_IN_USE, true},
        {13, 0, 0, 0, false, ERR_NOT_BOUND, true},
        {15, 0, 0, 2, false, ERR_BAD_ARGUMENT, true},
        {15, 0, 0, 0, true, 0, false},
        {100, 0, 0, 0, true, 0x0100, true},
        {100, 0, 0, 0, false, 0x0100, false},
        {101, 0, 0, 0, true, table, true},
        {101, 9, 0, 0, false, table, false},
    };
    for (const Row& r : rows) {
        vmm::ClientRegs in{};
        in.EAX = r.eax;
        in.EDI = r.edi;
        in.EBX = r.ebx;
        in.ECX = r.ecx;
        vmm::SetCarry(in, r.carry_in);
        Answer a = machine->Call(in);
        EXPECT_EQ(a.eax, r.want_eax) << "code " << r.eax << " edi " << r.edi;
        EXPECT_EQ(a.carry, r.want_carry) << "code " << r.eax << " edi " << r.edi;
        // Code 11 also fills EBX. Only the slot-0 row answers 0x10000000, so only that row checks
        // EBX.
        if (r.eax == API_CONSTANTS && r.want_eax == 0x10000000) {
            EXPECT_EQ(a.regs.EBX, 0x20000000u);
        }
    }
}

TEST_F(PmApiTest, EverySocketCodeRefusesASlotAbove31)
{
    // Every socket code from 2 to 16 is tried with slot 32, slot 33 and two values with the top
    // bit set; all must fail the same way.
    for (uint32_t code = 2; code <= 16; ++code) {
        for (uint32_t edi : {32u, 33u, 0x80000000u, 0xFFFFFFFFu}) {
            Answer a = machine->Api(code, edi);
            EXPECT_EQ(a.eax, ERR_BAD_SOCKET) << code;
            EXPECT_TRUE(a.carry) << code;
        }
    }
}

TEST_F(PmApiTest, TdiVersionFailureAnswersUnknownAndCarryStays)
{
    // With the version query set to fail, the driver answers TDI_VERSION_UNKNOWN and keeps the
    // carry it was given. The last line puts back the 0x0100 answer that the row table expects.
    vmm::VtdiSetVersion(true, 0);
    vmm::ClientRegs in{};
    in.EAX = API_TDI_VERSION;
    vmm::SetCarry(in, true);
    Answer a = machine->Call(in);
    EXPECT_EQ(a.eax, TDI_VERSION_UNKNOWN);
    EXPECT_TRUE(a.carry);
    vmm::VtdiSetVersion(false, 0x0100);
}

TEST_F(PmApiTest, TdiTableIsAskedAgainEachTime)
{
    // With the registration removed, the table call answers 0, so the driver asks each time rather
    // than keeping an earlier answer. Registering again leaves later tests as they were.
    vmm::VtdiUnregister("MSTCP");
    Answer a = machine->Api(API_TDI_TABLE);
    EXPECT_EQ(a.eax, 0u);
    vmm::VtdiRegister("MSTCP", transport.Table());
}

TEST_F(PmApiTest, NonBlockingOptionDefaultsByKind)
{
    // Slot 1 gets protocol 17. Its non-blocking option reads 1 by default, while the stream socket
    // in slot 0 reads 0. Any nonzero value sets the option, so 7 reads back as 1.
    Create(1, 17);
    EXPECT_EQ(machine->Api(API_NONBLOCK, 0, 0, 0).regs.EDX, 0u);
    EXPECT_EQ(machine->Api(API_NONBLOCK, 1, 0, 0).regs.EDX, 1u);
    EXPECT_EQ(machine->Api(API_NONBLOCK, 0, 0, 1, 7).eax, 0u);
    EXPECT_EQ(machine->Api(API_NONBLOCK, 0, 0, 0).regs.EDX, 1u);
    EXPECT_EQ(machine->Api(API_NONBLOCK, 1, 0, 1, 0).eax, 0u);
    EXPECT_EQ(machine->Api(API_NONBLOCK, 1, 0, 0).regs.EDX, 0u);
}

TEST_F(PmApiTest, CloseFreesTheSlotForANewSocket)
{
    // After the close, code 3 on slot 0 finds no socket, and a new Create into the same slot
    // succeeds.
    Answer a = machine->Api(API_CLOSE, 0);
    EXPECT_EQ(a.eax, 0u);
    EXPECT_FALSE(a.carry);
    EXPECT_EQ(machine->Api(3, 0).eax, ERR_BAD_SOCKET);
    Create(0);
}

}  // namespace
}  // namespace kelsk_test
