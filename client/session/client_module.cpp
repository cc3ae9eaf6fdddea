/*
 * Publishes the client's language-level functions to the runtime as the module "kelclient": the
 * seven session functions, followed by whatever ConfigSymbols() returns. The symbols are gathered
 * once into a static list.
 */
#include "client/session/client_module.h"

#include "client/config/config_symbols.h"
#include "client/login/connect_and_login.h"
#include "client/login/login_results.h"
#include "client/session/session_functions.h"
#include "platform/runtime/line.h"

#include <array>
#include <vector>

namespace kel {

namespace {

constexpr std::array<rt::Symbol, 7> kSessionSymbols{{
    {"KELPREINIT", rt::kScopePublic, KELPREINIT},
    {"KELINITIAL", rt::kScopePublic, KELINITIAL},
    {"KELISWCNS", rt::kScopePublic, KELISWCNS},
    {"KELLOGIN", rt::kScopePublic, KELLOGIN},
    {"KELLOGERR", rt::kScopePublic, KELLOGERR},
    {"KELDISCONN", rt::kScopePublic, KELDISCONN},
    {"KELCLEAN", rt::kScopePublic, KELCLEAN},
}};

std::vector<rt::Symbol> AllSymbols()
{
    std::vector<rt::Symbol> all(kSessionSymbols.begin(), kSessionSymbols.end());
    for (const rt::Symbol& s : ConfigSymbols())
        all.push_back(s);
    return all;
}

}  // namespace

const rt::Module& ClientModule()
{
    // Both statics are built on the first call only, so later calls return the same module without
    // copying the symbols again.
    static const std::vector<rt::Symbol> symbols = AllSymbols();
    static const rt::Module module{"kelclient", symbols, uint16_t(rt::kPcodeVersion)};
    return module;
}

}  // namespace kel
