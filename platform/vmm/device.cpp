/*
 * Keeps the list of loaded device descriptor blocks in load order and sends control messages to
 * them. It also answers INT 2Fh function 1684h with an entry point at segment 0x0028, offset equal
 * to the device id, which CallPm later maps back to the device. Every walk over the list uses a
 * copy taken under the lock, so device procedures run without the lock held.
 */
#include "platform/vmm/device.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/vmm/machines.h"
#include "platform/vmm/sync.h"

namespace vmm {
namespace {

// Entry points that INT 2Fh hands out live in this code segment, at the device's id.
constexpr uint16_t kApiSegment = 0x0028;

struct Devices {
    std::mutex lock;
    std::vector<const VxD_Desc_Block*> loaded;
};

Devices& TheDevices()
{
    static Devices d;
    return d;
}

// Returns a copy, so a device loaded or unloaded during a walk does not disturb the loop.
std::vector<const VxD_Desc_Block*> Loaded()
{
    Devices& d = TheDevices();
    std::lock_guard g(d.lock);
    return d.loaded;
}

}  // namespace

void SendToDevices(uint32_t message, VMHandle vm)
{
    for (const VxD_Desc_Block* ddb : Loaded())
        ddb->DDB_Control_Proc(message, vm);
}

bool LoadDevice(const VxD_Desc_Block* ddb, bool dynamic)
{
    // A clear carry means success, and only then is the device appended.
    bool carry = ddb->DDB_Control_Proc(dynamic ? Sys_Dynamic_Device_Init : Device_Init, 0);
    if (!carry) {
        Devices& d = TheDevices();
        std::lock_guard g(d.lock);
        d.loaded.push_back(ddb);
    }
    return carry;
}

void UnloadDevice(const VxD_Desc_Block* ddb)
{
    {
        Devices& d = TheDevices();
        std::lock_guard g(d.lock);
        auto it = std::find(d.loaded.begin(), d.loaded.end(), ddb);
        if (it == d.loaded.end())
            SystemFault("UnloadDevice of a device not loaded");
        d.loaded.erase(it);
    }
    // The exit message is sent after removal and outside the lock, so Int2F and CallPm no longer
    // find the device.
    ddb->DDB_Control_Proc(Sys_Dynamic_Device_Exit, 0);
}

void Int2F(VMHandle, ClientRegs& regs)
{
    // Any other INT 2Fh function leaves the registers untouched.
    if ((regs.EAX & 0xFFFF) != 0x1684)
        return;
    uint16_t id = static_cast<uint16_t>(regs.EBX);
    std::vector<const VxD_Desc_Block*> loaded = Loaded();
    regs.ES = 0;
    // The answer defaults to 0:0 while keeping EDI's high word; for example, EDI 0x12345678
    // becomes 0x12340000, and device id 0x0042 then gives 0x12340042.
    regs.EDI &= 0xFFFF0000u;
    for (const VxD_Desc_Block* ddb : loaded) {
        if (ddb->DDB_Req_Device_Number == id && ddb->DDB_PM_API_Proc != nullptr) {
            regs.ES = kApiSegment;
            regs.EDI |= id;
            return;
        }
    }
}

bool CallPm(VMHandle vm, uint16_t es, uint32_t di, ClientRegs& regs)
{
    if (es != kApiSegment)
        return false;
    for (const VxD_Desc_Block* ddb : Loaded()) {
        // Matches on DI's low word with the same rule as Int2F, so the first loaded device with
        // that id and a protected-mode procedure gets the call.
        if (ddb->DDB_Req_Device_Number == (di & 0xFFFF) && ddb->DDB_PM_API_Proc != nullptr) {
            ddb->DDB_PM_API_Proc(vm, &regs);
            return true;
        }
    }
    return false;
}

}  // namespace vmm
