/*
 * Holds the driver-wide state and the device's life cycle. DeviceInit reserves 4 bytes in each
 * control block and looks up the transport's dispatch table, and sets g_driver only when both
 * succeed. DeviceExit gives the reservation back. DriverControl maps system messages onto these
 * steps and onto per-VM cleanup. The service functions forward to the slot table, and KELSK_DDB
 * ties them together.
 */
#include "driver/driver_state.h"
#include "driver/kelsk.h"
#include "driver/socket_table.h"
#include "platform/vmm/vtdi.h"

namespace kelsk {

DriverState g_driver;

const ServiceTable kServiceTable = {ServiceGetVersion, ServiceRegisterSlot, ServiceUnregisterSlot};

uint32_t QueryTdiVersion()
{
    uint32_t version = 0;
    // A nonzero return from the version call means the query failed, answered as
    // TDI_VERSION_UNKNOWN.
    if (vmm::VTDI_Get_Version(&version))
        return TDI_VERSION_UNKNOWN;
    return version;
}

namespace {

bool DeviceInit()
{
    uint32_t offset = vmm::Allocate_Device_CB_Area(4, 0);
    if (offset == 0)
        return false;
    vmm::TdiDispatchTable* table = nullptr;
    // A version of 0 skips the lookup and fails init; any other value, TDI_VERSION_UNKNOWN
    // included, tries it.
    if (QueryTdiVersion() != 0)
        table = vmm::VTDI_Get_Info(kTransportName);
    if (table == nullptr) {
        // Without a transport the reservation is released, so a failed init leaves nothing
        // allocated.
        vmm::Deallocate_Device_CB_Area(offset, 0);
        return false;
    }
    g_driver.cb_offset = offset;
    g_driver.transport = table;
    return true;
}

void DeviceExit()
{
    if (g_driver.cb_offset != 0)
        vmm::Deallocate_Device_CB_Area(g_driver.cb_offset, 0);
    g_driver.cb_offset = 0;
}

}  // namespace

bool DriverControl(uint32_t message, vmm::VMHandle vm)
{
    switch (message) {
    case vmm::Device_Init:
    // The control procedure reports failure as carry set, hence the negation.
    case vmm::Sys_Dynamic_Device_Init: return !DeviceInit();
    case vmm::Sys_Dynamic_Device_Exit: DeviceExit(); return false;
    case vmm::VM_Not_Executeable2:
    // When a VM stops running or a protected-mode app ends, that VM's sockets are cleaned up.
    case vmm::End_PM_App2: VmCleanup(vm); return false;
    default: return false;
    }
}

uint32_t ServiceGetVersion() { return SERVICE_VERSION; }

uint32_t ServiceRegisterSlot(vmm::VMHandle vm, uint32_t slot, const SlotOps* ops, void* object)
{
    return SlotRegister(vm, slot, ops, object);
}

uint32_t ServiceUnregisterSlot(vmm::VMHandle vm, uint32_t slot) { return SlotUnregister(vm, slot); }

}  // namespace kelsk

extern "C" const vmm::VxD_Desc_Block KELSK_DDB = {
    0,
    vmm::DDK_VERSION,
    kelsk::KELSK_DEVICE_ID,
    1,
    0,
    0,
    {'K', 'E', 'L', 'S', 'K', ' ', ' ', ' '},
    kelsk::KELSK_INIT_ORDER,
    kelsk::DriverControl,
    nullptr,
    kelsk::PmApiEntry,
    &kelsk::kServiceTable,
    kelsk::kServiceCount,
    nullptr,
};
