#include "client/startup/program_modules.h"

#include "client/config/config_symbols.h"
#include "client/drivers/ruzivare.h"
#include "client/session/client_module.h"
#include "client/startup/kelini.h"
#include "platform/runtime/console/console_module.h"
#include "platform/runtime/environ.h"
#include "platform/runtime/line.h"
#include "platform/runtime/stdfuncs.h"

namespace kel {

void RegisterProgramModules(const rt::Module& program) {
    // The profile and named-connection functions are kept apart from the client's
    // module; they register as a module of their own.
    static const rt::Module configModule{"kelconfig", ConfigSymbols(), static_cast<uint16_t>(rt::kPcodeVersion)};
    rt::registerModule(program);
    rt::registerModule(rt::consoleModule());
    rt::registerModule(rt::environModule());
    rt::registerRuntimeModules();
    rt::registerModule(ClientModule());
    rt::registerModule(configModule);
    rt::registerModule(KeliniModule());
    rt::registerModule(RuzivareModule());
}

}  // namespace kel
