// The index and code-page functions (KELISIDX, KELDROPIDX, KELSETCPS, KELSETCPC) as
// one module of public symbols. Only the index conversion utility registers it; a
// program without it never activates the code-page tables.
#pragma once

#include "platform/runtime/symbols.h"

namespace kel {

const rt::Module& IndexCodePageModule();

}  // namespace kel
