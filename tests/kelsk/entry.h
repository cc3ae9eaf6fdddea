// The KELSK entry point that INT 2Fh function 1684h hands a protected-mode program.
#pragma once
#include <cstdint>

#include "driver/kelsk.h"
#include "platform/vmm/client_regs.h"
#include "platform/vmm/device.h"
#include "platform/vmm/vm.h"

namespace kelsk_test {

struct PmEntry {
    uint16_t es;
    uint32_t di;
};

// 0:0 when the driver is not loaded.
inline PmEntry KelskEntry(vmm::VMHandle vm)
{
    vmm::ClientRegs r{};
    r.EAX = 0x1684;
    r.EBX = kelsk::KELSK_DEVICE_ID;
    vmm::Int2F(vm, r);
    return PmEntry{r.ES, r.EDI};
}

}  // namespace kelsk_test
