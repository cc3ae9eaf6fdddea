// test: shows whether the client library logs in to a Kelvaran server and out
// again. The library's INIT procedure logs in before MAIN and its EXIT procedure
// logs out after it; MAIN prints a line, waits for a key and prints a closing line.
#include "client/config/config_symbols.h"
#include "client/drivers/ruzivare.h"
#include "client/session/client_module.h"
#include "client/startup/kelini.h"
#include "platform/runtime/console/console_module.h"
#include "platform/runtime/environ.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/vm.h"

#include <vector>

namespace {

void Call(std::string_view name, const char* text = nullptr) {
    std::vector<rt::Item> args;
    if (text) args.push_back(rt::Item::text(text));
    rt::callByName(name, args);
}

void MAIN() {
    Call("RDDSETDEFAULT", "KELNTX");
    Call("QOUT", "Connected to Kelvaran server");
    Call("__WAIT");
    Call("QOUT", "Disconnecting from Kelvaran - Bye");
}

const rt::Symbol kTestSymbols[] = {
    {"MAIN", rt::kScopePublic | rt::kScopeFirst, MAIN},
};

const rt::Module kTestModule{"test", kTestSymbols, static_cast<uint16_t>(rt::kPcodeVersion)};
const rt::Module kConfigModule{"kelconfig", kel::ConfigSymbols(), static_cast<uint16_t>(rt::kPcodeVersion)};

}  // namespace

int main(int argc, char** argv) {
    rt::registerModule(kTestModule);
    rt::registerModule(rt::consoleModule());
    rt::registerModule(rt::environModule());
    rt::registerRuntimeModules();
    rt::registerModule(kel::ClientModule());
    rt::registerModule(kConfigModule);
    rt::registerModule(kel::KeliniModule());
    rt::registerModule(kel::RuzivareModule());
    return rt::run(argc, argv);
}
