/*
 * Registers the modules in a fixed sequence: the program's own, the runtime's console, environment
 * and standard ones, then the client's module, kelini and RUZIVARE.
 */
#include "client/startup/program_modules.h"

#include "client/drivers/ruzivare.h"
#include "client/startup/client_module.h"
#include "client/startup/kelini.h"
#include "platform/runtime/console/console_module.h"
#include "platform/runtime/environ.h"
#include "platform/runtime/stdfuncs.h"

namespace kel {

void RegisterProgramModules(const rt::Module& program)
{
    rt::registerModule(program);
    rt::registerModule(rt::consoleModule());
    rt::registerModule(rt::environModule());
    rt::registerRuntimeModules();
    rt::registerModule(ClientModule());
    rt::registerModule(KeliniModule());
    rt::registerModule(RuzivareModule());
}

}  // namespace kel
