// The modules a program that links the client library registers after its own,
// in link order: the runtime's (console, environment, standard and database
// functions with the local driver), then the client's (its language-level
// functions, kelini and RUZIVARE).
#pragma once

#include "platform/runtime/symbols.h"

namespace kel {

// Registers the program's own module first, so that its start procedure is the
// first one registered, then the runtime's and the library's modules.
void RegisterProgramModules(const rt::Module& program);

}  // namespace kel
