// An in-process program for the start-up module: a probe module registered first
// (its functions stand in for library functions of the same name), then the
// runtime's modules and the library's, in link order.
#pragma once

#include "client/startup/client_module.h"
#include "client/startup/kelini.h"
#include "client/startup/program_modules.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace startup_test {

// Names of the probe functions in the order they ran.
inline std::vector<std::string>& Calls()
{
    static std::vector<std::string> c;
    return c;
}

// The parameters of the probe's last call, as texts (numbers in decimal).
inline std::vector<std::string>& LastArgs()
{
    static std::vector<std::string> a;
    return a;
}

inline void Record(const char* name)
{
    Calls().push_back(name);
    LastArgs().clear();
    for (int i = 1; i <= rt::pcount(); ++i) {
        const rt::Item* p = rt::param(i);
        LastArgs().push_back(p->isNumeric() ? std::to_string(p->asLong()) : p->asText());
    }
}

inline void ClearKelEnvironment()
{
    for (const char* v : {"KELINIFILE", "KELCONN", "KELNETADDR", "KELNODEADDR", "KELSOCKET", "KELUSER", "KELPASSWD",
                          "KELCS", "KELREGISTRY"})
        unsetenv(v);
}

// Registers the probes as the program's own module, then the runtime's and the
// library's modules.
inline void RegisterProgram(std::span<const rt::Symbol> probes)
{
    static std::vector<rt::Symbol> probeSymbols;
    rt::db::closeAllAreas();
    rt::db::resetDb();
    rt::resetModules();
    Calls().clear();
    LastArgs().clear();
    probeSymbols.assign(probes.begin(), probes.end());
    static rt::Module probeModule{"probe", {}, uint16_t(rt::kPcodeVersion)};
    probeModule.symbols = probeSymbols;
    kel::RegisterProgramModules(probeModule);
}

}  // namespace startup_test
