// Public symbols of the profile file and named-connection functions, to be joined
// into the client's module.
#pragma once

#include "platform/runtime/symbols.h"

#include <span>

namespace kel {

std::span<const rt::Symbol> ConfigSymbols();

}  // namespace kel
