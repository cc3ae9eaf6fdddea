// Driver-wide state, set by initialisation and read by everything else.
#pragma once
#include <cstdint>

#include "platform/vmm/tdi.h"

namespace kelsk {

constexpr char kTransportName[] = "MSTCP";

struct DriverState {
    uint32_t cb_offset = 0;  // where this driver's 4 bytes lie in each control block; 0 = none
    vmm::TdiDispatchTable* transport = nullptr;
};

extern DriverState g_driver;

inline vmm::TdiDispatchTable& Tdi() { return *g_driver.transport; }

uint32_t QueryTdiVersion();

}  // namespace kelsk
