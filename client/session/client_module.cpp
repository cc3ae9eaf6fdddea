#include "client/session/client_module.h"

#include "client/login/connect_and_login.h"
#include "client/login/login_results.h"
#include "client/session/session_functions.h"
#include "platform/runtime/line.h"

#include <array>

namespace kel {

namespace {

constexpr std::array<rt::Symbol, 7> kClientSymbols{{
    {"KELPREINIT", rt::kScopePublic, KELPREINIT},
    {"KELINITIAL", rt::kScopePublic, KELINITIAL},
    {"KELISWCNS", rt::kScopePublic, KELISWCNS},
    {"KELLOGIN", rt::kScopePublic, KELLOGIN},
    {"KELLOGERR", rt::kScopePublic, KELLOGERR},
    {"KELDISCONN", rt::kScopePublic, KELDISCONN},
    {"KELCLEAN", rt::kScopePublic, KELCLEAN},
}};

}  // namespace

const rt::Module& ClientModule()
{
    static const rt::Module module{"kelclient", kClientSymbols, uint16_t(rt::kPcodeVersion)};
    return module;
}

}  // namespace kel
