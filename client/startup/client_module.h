// The client's language-level functions as one module of public symbols; a program
// registers it with the runtime at start-up, in link order.
#pragma once

#include "platform/runtime/symbols.h"

namespace kel {

const rt::Module& ClientModule();

}  // namespace kel
