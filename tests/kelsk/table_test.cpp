/*
 * Checks the per-machine slot table and the driver's load checks. The first accepted
 * ServiceRegisterSlot gives a machine its table, and the table's handle sits in the machine at
 * g_driver.cb_offset. EndPmApp or Destroy calls the close op of each occupied slot in ascending
 * slot order and zeroes that handle. Closes are seen through g_closed, which SetUp empties. Load
 * cases set the scripted control block, version query and MSTCP registration, then restore them
 * for the next case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "platform/vmm/arena.h"
#include "tests/kelsk/scripted.h"

namespace kelsk_test {
namespace {

using namespace kelsk;

// Objects of another driver: each close is logged as (machine tag, slot).
struct Closed {
    // Tag of the machine the object was registered in.
    int owner;
    uint32_t slot;
};
std::vector<Closed> g_closed;

struct Object {
    int owner;
    uint32_t slot;
};

// The second member is the close op, called with the slot's object; the first member stays null.
const SlotOps kLoggingOps = {nullptr, [](void* o) {
                                 auto* obj = static_cast<Object*>(o);
                                 g_closed.push_back({obj->owner, obj->slot});
                             }};
// A slot holding these ops is passed over at cleanup and logs nothing.
const SlotOps kNoCloseOps = {nullptr, nullptr};

class TableTest : public ScriptedDriverTest {
protected:
    void SetUp() override
    {
        ScriptedDriverTest::SetUp();
        g_closed.clear();
    }
    // Reads the word at cb_offset from the machine handle; zero means the machine has no table.
    uint32_t TableRef(vmm::VMHandle vm) { return *vmm::Ptr<uint32_t>(vm + g_driver.cb_offset); }
};

TEST_F(TableTest, DescriptorBlockAndVersionService)
{
    EXPECT_EQ(KELSK_DDB.DDB_SDK_Version, 0x0400);
    EXPECT_EQ(KELSK_DDB.DDB_Req_Device_Number, 0x1236);
    EXPECT_EQ(KELSK_DDB.DDB_Dev_Major_Version, 1);
    EXPECT_EQ(KELSK_DDB.DDB_Dev_Minor_Version, 0);
    EXPECT_EQ(KELSK_DDB.DDB_Flags, 0);
    EXPECT_EQ(std::string(KELSK_DDB.DDB_Name, 8), "KELSK   ");
    EXPECT_EQ(KELSK_DDB.DDB_Init_Order, 0x5400C001u);
    EXPECT_EQ(KELSK_DDB.DDB_V86_API_Proc, nullptr);
    EXPECT_EQ(KELSK_DDB.DDB_Service_Table_Size, 3u);
    EXPECT_EQ(KELSK_DDB.DDB_Win32_Service_Table, nullptr);
    auto* services = static_cast<const ServiceTable*>(KELSK_DDB.DDB_Service_Table_Ptr);
    EXPECT_EQ(services->ServiceGetVersion(), 0x10u);
}

// Valid slots run from 0 to 31; 32 and 0xFFFFFFFF are refused.
TEST_F(TableTest, SlotBoundsAndOccupiedSlots)
{
    Object a{1, 31}, b{1, 31};
    const vmm::VMHandle vm = machine->vm();
    EXPECT_EQ(ServiceRegisterSlot(vm, 32, &kLoggingOps, &a), ERR_BAD_SOCKET);
    EXPECT_EQ(ServiceRegisterSlot(vm, 0xFFFFFFFF, &kLoggingOps, &a), ERR_BAD_SOCKET);
    EXPECT_EQ(TableRef(vm), 0u) << "a refused registration creates no table";
    EXPECT_EQ(ServiceRegisterSlot(vm, 31, &kLoggingOps, &a), 0u);
    EXPECT_NE(TableRef(vm), 0u);
    EXPECT_EQ(ServiceRegisterSlot(vm, 31, &kLoggingOps, &b), ERR_SLOT_IN_USE);
    // Slot 30 is in range but empty, and it gets the same error as the out-of-range 32.
    EXPECT_EQ(ServiceUnregisterSlot(vm, 30), ERR_BAD_SOCKET);
    EXPECT_EQ(ServiceUnregisterSlot(vm, 32), ERR_BAD_SOCKET);
    // The occupied slot kept the first object: the cleanup closes a, not b.
    vmm::EndPmApp(vm);
    ASSERT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(g_closed[0].slot, 31u);
    EXPECT_EQ(TableRef(vm), 0u);
}

TEST_F(TableTest, UnregisterLeavesTheObjectAndFreesTheSlot)
{
    Object a{1, 4}, b{1, 4};
    const vmm::VMHandle vm = machine->vm();
    EXPECT_EQ(ServiceUnregisterSlot(vm, 4), ERR_BAD_SOCKET) << "no table yet";
    ASSERT_EQ(ServiceRegisterSlot(vm, 4, &kLoggingOps, &a), 0u);
    // Unregistering frees the slot without calling the close op, as the empty log below shows.
    EXPECT_EQ(ServiceUnregisterSlot(vm, 4), 0u);
    EXPECT_EQ(ServiceUnregisterSlot(vm, 4), ERR_BAD_SOCKET);
    EXPECT_TRUE(g_closed.empty());
    EXPECT_EQ(ServiceRegisterSlot(vm, 4, &kLoggingOps, &b), 0u);
    vmm::EndPmApp(vm);
    EXPECT_EQ(g_closed.size(), 1u);
}

TEST_F(TableTest, CleanupClosesOneMachineInSlotOrder)
{
    Machine other;
    // These are registered as 5, 0, 31, 7 but closed as 0, 5, 7, 31, so close order follows slot
    // number.
    Object mine[] = {{1, 5}, {1, 0}, {1, 31}, {1, 7}};
    Object theirs{2, 0};
    // Slot 3 has no close op and slot 4 has null ops; neither is logged, so there are 4 closes,
    // not 6.
    Object no_close{1, 3}, no_ops{1, 4};
    const vmm::VMHandle vm = machine->vm();
    for (Object& o : mine)
        ASSERT_EQ(ServiceRegisterSlot(vm, o.slot, &kLoggingOps, &o), 0u);
    ASSERT_EQ(ServiceRegisterSlot(vm, 3, &kNoCloseOps, &no_close), 0u);
    ASSERT_EQ(ServiceRegisterSlot(vm, 4, nullptr, &no_ops), 0u);
    // Slot 0 is taken again in another machine without ERR_SLOT_IN_USE, because each machine has
    // its own table.
    ASSERT_EQ(ServiceRegisterSlot(other.vm(), 0, &kLoggingOps, &theirs), 0u);

    vmm::EndPmApp(vm);
    ASSERT_EQ(g_closed.size(), 4u);
    const uint32_t order[] = {0, 5, 7, 31};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_closed[i].owner, 1);
        EXPECT_EQ(g_closed[i].slot, order[i]);
    }
    // A machine without a table: nothing happens.
    vmm::EndPmApp(vm);
    EXPECT_EQ(g_closed.size(), 4u);
    // The other machine keeps its object until it ends.
    EXPECT_NE(TableRef(other.vm()), 0u);
    other.Destroy();
    ASSERT_EQ(g_closed.size(), 5u);
    EXPECT_EQ(g_closed[4].owner, 2);
}

TEST_F(TableTest, CleanupClosesSockets)
{
    Create(0);
    Create(9, 17);
    vmm::EndPmApp(machine->vm());
    // After cleanup, API code 3 on either former slot answers ERR_BAD_SOCKET.
    EXPECT_EQ(machine->Api(3, 0).eax, ERR_BAD_SOCKET);
    EXPECT_EQ(machine->Api(3, 9).eax, ERR_BAD_SOCKET);
    Create(0);  // a new, empty table
}

// Loading: the control-block reservation, the dispatcher version and the transport.
struct LoadCase {
    const char* what;
    bool cb_exhausted;
    bool version_fails;
    uint32_t version;
    bool transport;
    bool loads;
};

TEST(DriverLoad, InitialisationChecks)
{
    vmm::ScriptedTransport transport;
    // A failed version query still loads, but a query that answers 0 refuses the load.
    const LoadCase cases[] = {
        {"all there", false, false, 0x0100, true, true},
        {"version query fails", false, true, 0, true, true},
        {"version 0", false, false, 0, true, false},
        {"no MSTCP", false, false, 0x0100, false, false},
        {"control block full", true, false, 0x0100, true, false},
    };
    for (const LoadCase& c : cases) {
        vmm::SetCBAreaExhausted(c.cb_exhausted);
        vmm::VtdiSetVersion(c.version_fails, c.version);
        if (c.transport)
            vmm::VtdiRegister("MSTCP", transport.Table());
        // The return value is the carry, which is set when the load is refused; true asks for the
        // dynamic load, and false below asks for the static one.
        bool carry = vmm::LoadDevice(&KELSK_DDB, true);
        EXPECT_EQ(carry, !c.loads) << c.what;
        Machine m;
        EXPECT_EQ(m.HasEntry(), c.loads) << c.what;
        // Only a loaded driver is unloaded, and the resets below restore the all-there defaults.
        if (!carry)
            vmm::UnloadDevice(&KELSK_DDB);
        vmm::VtdiUnregister("MSTCP");
        vmm::SetCBAreaExhausted(false);
        vmm::VtdiSetVersion(false, 0x0100);
    }
    // Static loading answers the same way.
    vmm::VtdiRegister("MSTCP", transport.Table());
    EXPECT_FALSE(vmm::LoadDevice(&KELSK_DDB, false));
    vmm::UnloadDevice(&KELSK_DDB);
    vmm::VtdiUnregister("MSTCP");
}

TEST(DriverLoad, OtherMessagesAnswerCarryClear)
{
    EXPECT_FALSE(DriverControl(0x02, 0));
    EXPECT_FALSE(DriverControl(0x7F, 0));
}

}  // namespace
}  // namespace kelsk_test
