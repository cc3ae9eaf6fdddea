// VTDI, the transport dispatcher: its version and the dispatch tables of named transports.
#pragma once
#include <cstdint>

#include "platform/vmm/tdi.h"

namespace vmm {

// The dispatcher's version in *version; the answer is the carry flag (true = failure).
bool VTDI_Get_Version(uint32_t* version);
// The dispatch table of the named transport, or nullptr.
TdiDispatchTable* VTDI_Get_Info(const char* transport_name);

// Test controls: the version reported (0x0100 at start) or a failing query; the transports.
void VtdiSetVersion(bool fail, uint32_t version);
void VtdiRegister(const char* transport_name, TdiDispatchTable* table);
void VtdiUnregister(const char* transport_name);

}  // namespace vmm
