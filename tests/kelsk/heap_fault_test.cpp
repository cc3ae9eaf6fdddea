/*
 * Calls KELSK with the heap set to fail its nth allocation, for socket create, connect, send and
 * receive. Each failed call must answer with carry set and leave no heap block, slot, address or
 * connection behind. EveryAllocationFails runs the set-up, arms the failure, makes the call,
 * disarms, and only then runs the check, so the check's own calls allocate normally. It stops at
 * the first n that the call never reaches.
 */
#include <gtest/gtest.h>

#include "tests/kelsk/scripted.h"

namespace kelsk_test {
namespace {

using namespace kelsk;

using HeapFaultTest = ScriptedDriverTest;

// Fails the 1st, 2nd, ... allocation of one call until the call gets through without
// reaching the failing one; each failure must answer cleanly and leave nothing behind.
template <class Setup, class Call, class Check>
void EveryAllocationFails(Setup setup, Call call, Check check)
{
    for (std::size_t n = 1;; ++n) {
        // The bound of 100 only catches a call that keeps allocating without ever getting through.
        ASSERT_LT(n, 100u) << "the call never got through";
        setup();
        vmm::HeapFailAt(n);
        Answer a = call();
        // When the call made fewer than n allocations since arming, the failure never fired: the
        // call went through and this is the last round.
        bool reached = vmm::HeapAllocationsSinceArm() >= n;
        // Disarming comes before the check because the check makes further driver calls, such as
        // close, that must not fail.
        vmm::HeapFailAt(0);
        check(n, a, reached);
        if (!reached)
            return;
    }
}

TEST_F(HeapFaultTest, Create)
{
    std::size_t before = vmm::HeapLiveBlocks();
    EveryAllocationFails([] {}, [&] { return machine->Api(API_SOCKET, 4, 6); },
                         [&](std::size_t n, const Answer& a, bool reached) {
                             if (!reached) {
                                 EXPECT_EQ(a.eax, 0u);
                                 return;
                             }
                             EXPECT_EQ(a.eax, ERR_NO_MEMORY) << n;
                             EXPECT_TRUE(a.carry);
                             // Function 3 on slot 4 must answer ERR_BAD_SOCKET, so the failed
                             // create left the slot empty.
                             EXPECT_EQ(machine->Api(3, 4).eax, ERR_BAD_SOCKET) << "slot stays free";
                             EXPECT_EQ(vmm::HeapLiveBlocks(), before) << n;
                         });
    // The table now exists; a create into it fails on its own allocations too.
    EveryAllocationFails([] {}, [&] { return machine->Api(API_SOCKET, 5, 6); },
                         [&](std::size_t n, const Answer& a, bool reached) {
                             if (reached) {
                                 EXPECT_EQ(a.eax, ERR_NO_MEMORY) << n;
                             }
                         });
}

TEST_F(HeapFaultTest, Connect)
{
    Create(31);  // the machine's table exists from here on
    std::size_t before = 0;
    EveryAllocationFails(
        [&] {
            // Slot 0 is created anew each round, so the baseline is taken before its create; the
            // close in the check must bring the heap back to it.
            before = vmm::HeapLiveBlocks();
            Create(0);
        },
        [&] { return machine->Api(API_CONNECT, 0, 0x0100007F, 0, 80); },
        [&](std::size_t n, const Answer& a, bool reached) {
            if (reached) {
                // Either error is accepted, depending on which step of the connect held the
                // failing allocation.
                EXPECT_TRUE(a.eax == ERR_NO_MEMORY || a.eax == ERR_NO_CONNECTION) << n << " answered " << a.eax;
                EXPECT_TRUE(a.carry);
                EXPECT_EQ(SockFlags(Sock(0)) & SF_CONNECTED, 0u);
            } else {
                EXPECT_EQ(a.eax, 0u);
            }
            EXPECT_EQ(machine->Api(API_CLOSE, 0).eax, 0u);
            EXPECT_EQ(transport.OpenAddresses(), 0u) << n;
            EXPECT_EQ(transport.OpenConnections(), 0u) << n;
            EXPECT_EQ(vmm::HeapLiveBlocks(), before) << n;
        });
}

TEST_F(HeapFaultTest, SendAndReceive)
{
    Connected(0, true);
    std::size_t before = vmm::HeapLiveBlocks();
    EveryAllocationFails([] {}, [&] { return Send(0, Pattern(64, 0)); },
                         [&](std::size_t n, const Answer& a, bool reached) {
                             if (reached) {
                                 EXPECT_EQ(a.eax, ERR_NO_MEMORY) << n;
                                 EXPECT_EQ(vmm::HeapLiveBlocks(), before) << n;
                             }
                         });
    transport.CompleteAll(vmm::TDI_SUCCESS);
    uint32_t taken = 0;
    // The transport indicates 10 of 30 bytes; the 10 are read next, and the other 20 stay with the
    // transport.
    transport.IndicateReceive(Connection(), 0, Pattern(10, 0), 30, &taken);
    std::vector<uint8_t> buf(100);
    ASSERT_EQ(Recv(0, buf).eax, 10u);
    transport.SetReceiveData(Pattern(20, 1));
    before = vmm::HeapLiveBlocks();
    // The failure is armed for the second allocation of the receive that fetches the 20 held
    // bytes; the line after the next one shows that they must still be fetchable afterwards.
    vmm::HeapFailAt(2);
    EXPECT_EQ(Recv(0, buf).eax, ERR_NO_MEMORY);
    vmm::HeapFailAt(0);
    EXPECT_EQ(vmm::HeapLiveBlocks(), before);
    EXPECT_EQ(Recv(0, buf).eax, 20u) << "the pending bytes are still there to fetch";
}

}  // namespace
}  // namespace kelsk_test
