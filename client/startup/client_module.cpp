/*
 * Publishes to the runtime, as the module "kelclient", one fixed table of the client's
 * language-level functions. The table holds the session and log-in functions, further client
 * functions and three names bound to EmptyHook.
 */
#include "client/startup/client_module.h"

#include "client/config/connection_editor.h"
#include "client/config/profile_functions.h"
#include "client/login/connect_and_login.h"
#include "client/login/login_results.h"
#include "client/session/session_functions.h"
#include "client/startup/startup_functions.h"
#include "platform/runtime/line.h"

namespace kel {

namespace {

// A plain array sized by its initializer, so entries can be added or removed without a count to
// keep in step.
const rt::Symbol kSymbols[] = {
    {"KELPREINIT", rt::kScopePublic, KELPREINIT}, {"KELINITIAL", rt::kScopePublic, KELINITIAL},
    {"KELISWCNS", rt::kScopePublic, KELISWCNS},   {"KELLOGIN", rt::kScopePublic, KELLOGIN},
    {"KELLOGERR", rt::kScopePublic, KELLOGERR},   {"KELDISCONN", rt::kScopePublic, KELDISCONN},
    {"KELCLEAN", rt::kScopePublic, KELCLEAN},     {"KELGENLOGIN", rt::kScopePublic, KELGENLOGIN},
    {"KELPDBLD", rt::kScopePublic, KELPDBLD},     {"KELPDBGET", rt::kScopePublic, KELPDBGET},
    {"KELPDBFREE", rt::kScopePublic, KELPDBFREE}, {"KELCLTVMAJ", rt::kScopePublic, KELCLTVMAJ},
    {"KELCLTVMIN", rt::kScopePublic, KELCLTVMIN}, {"KELCLTVSUB", rt::kScopePublic, KELCLTVMIN},
    {"KELCLTVBFX", rt::kScopePublic, KELCLTVBFX}, {"KELCLTVPTH", rt::kScopePublic, KELCLTVPTH},
    {"KELTRMMODE", rt::kScopePublic, KELTRMMODE}, {"KELNOALOG", rt::kScopePublic, KELNOALOG},
    {"KELEXITFUN", rt::kScopePublic, KELEXITFUN}, {"_RTAPPINIT", rt::kScopePublic, EmptyHook},
    {"_RTAPPEND", rt::kScopePublic, EmptyHook},   {"TRMNIC2", rt::kScopePublic, EmptyHook},
};

}  // namespace

const rt::Module& ClientModule()
{
    // Built once on the first call; every later call returns the same module.
    static const rt::Module module{"kelclient", kSymbols, uint16_t(rt::kPcodeVersion)};
    return module;
}

}  // namespace kel
