// Inside the stand-in: delivery of a per-machine control message to every loaded device.
#pragma once
#include <cstdint>

#include "platform/vmm/vm.h"

namespace vmm {

void SendToDevices(uint32_t message, VMHandle vm);

}  // namespace vmm
