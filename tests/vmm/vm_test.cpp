/*
 * Tests vmm machines and devices. A device control-block area is one offset that is valid in every
 * VM, whether created before or after it, with separate contents in each VM. Map_Flat turns a
 * selector and offset into a host pointer only within that VM's own selectors and limit. A loaded
 * device receives control messages and offers an entry point that Int2F finds and CallPm calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/vmm/arena.h"
#include "platform/vmm/device.h"
#include "platform/vmm/vm.h"

namespace {

TEST(Machines, ControlBlockAreaIsTheSameOffsetEverywhere)
{
    vmm::VMHandle a = vmm::CreateVM();
    uint32_t off = vmm::Allocate_Device_CB_Area(4, 0);
    ASSERT_NE(off, 0u);
    vmm::VMHandle b = vmm::CreateVM();
    *vmm::Ptr<uint32_t>(a + off) = 0x11111111;
    // A write through a does not show in b, so each VM holds its own copy of the area.
    EXPECT_EQ(*vmm::Ptr<uint32_t>(b + off), 0u);
    vmm::Deallocate_Device_CB_Area(off, 0);
    // After the area is given back, a's bytes read 0.
    EXPECT_EQ(*vmm::Ptr<uint32_t>(a + off), 0u) << "given back and cleared";
    vmm::SetCBAreaExhausted(true);
    EXPECT_EQ(vmm::Allocate_Device_CB_Area(4, 0), 0u);
    vmm::SetCBAreaExhausted(false);
    vmm::DestroyVM(a);
    vmm::DestroyVM(b);
}

TEST(Machines, MapFlatHonoursTheSelectorTableAndLimit)
{
    vmm::VMHandle vm = vmm::CreateVM();
    std::vector<uint8_t> buf(64);
    uint16_t sel = vmm::AllocSelector(vm, buf.data(), 63);
    vmm::ClientRegs r{};
    r.DS = sel;
    r.ESI = 10;
    EXPECT_EQ(vmm::Map_Flat(vm, r, 0x3C, 4), buf.data() + 10);
    // An offset of 64 lies past the limit of 63, so the mapping fails.
    r.ESI = 64;
    EXPECT_EQ(vmm::Map_Flat(vm, r, 0x3C, 4), nullptr);
    r.ESI = 0;
    // sel + 8 names a selector that this VM never allocated.
    r.DS = static_cast<uint16_t>(sel + 8);
    EXPECT_EQ(vmm::Map_Flat(vm, r, 0x3C, 4), nullptr);
    vmm::VMHandle other = vmm::CreateVM();
    r.DS = sel;
    EXPECT_EQ(vmm::Map_Flat(other, r, 0x3C, 4), nullptr) << "selectors are per machine";
    uint32_t limit = 0;
    EXPECT_TRUE(vmm::GetSelectorLimit(vm, sel, &limit));
    EXPECT_EQ(limit, 63u);
    vmm::DestroyVM(other);
    vmm::DestroyVM(vm);
}

std::vector<uint32_t> g_messages;
bool g_refuse = false;

bool Control(uint32_t message, vmm::VMHandle)
{
    g_messages.push_back(message);
    // Control answers true only for the init message while g_refuse is set; every other message
    // gets false.
    return message == vmm::Sys_Dynamic_Device_Init && g_refuse;
}
void Entry(vmm::VMHandle, vmm::ClientRegs* r) { r->EAX = 42; }

// 0x7777 is the device id that the Int2F lookup below passes in EBX.
const vmm::VxD_Desc_Block kDevice = {0, 0x0400,  0x7777,  1,     0,       0, {'T', 'E', 'S', 'T', ' ', ' ', ' ', ' '},
                                     0, Control, nullptr, Entry, nullptr, 0, nullptr};

TEST(Devices, ControlMessagesAndTheEntryPoint)
{
    g_messages.clear();
    g_refuse = true;
    EXPECT_TRUE(vmm::LoadDevice(&kDevice, true));
    vmm::VMHandle vm = vmm::CreateVM();
    vmm::ClientRegs r{};
    // AX 0x1684 with the device id in BX asks for the device's entry point; the answer comes back
    // in ES:DI, and an ES of 0 means there is none.
    r.EAX = 0x1684;
    r.EBX = 0x7777;
    vmm::Int2F(vm, r);
    EXPECT_EQ(r.ES, 0) << "a device that refused to load has no entry";
    g_refuse = false;
    // The result follows Control's answer to the init message: true when it refused above, false
    // now.
    EXPECT_FALSE(vmm::LoadDevice(&kDevice, true));
    vmm::Int2F(vm, r);
    ASSERT_NE(r.ES, 0);
    vmm::ClientRegs call{};
    EXPECT_TRUE(vmm::CallPm(vm, r.ES, r.EDI, call));
    EXPECT_EQ(call.EAX, 42u);
    vmm::EndPmApp(vm);
    vmm::DestroyVM(vm);
    vmm::UnloadDevice(&kDevice);
    // 0x1B comes once for each LoadDevice call, the first being the refused init; the rest follow
    // from the VM's life and the unload, in this order.
    EXPECT_EQ(g_messages, (std::vector<uint32_t>{0x1B, 0x1B, 0x2C, 0x28, 0x1C}));
}

}  // namespace
