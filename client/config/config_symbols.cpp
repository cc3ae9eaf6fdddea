/*
 * Exposes a fixed table of four public symbols binding the profile and named-connection function
 * names to their entry points, returned as a span over static storage.
 */
#include "client/config/config_symbols.h"

#include "client/config/connection_editor.h"
#include "client/config/profile_functions.h"

#include <array>

namespace kel {

namespace {

constexpr std::array<rt::Symbol, 4> kConfigSymbols{{
    {"KELPDBLD", rt::kScopePublic, KELPDBLD},
    {"KELPDBGET", rt::kScopePublic, KELPDBGET},
    {"KELPDBFREE", rt::kScopePublic, KELPDBFREE},
    {"KELGENLOGIN", rt::kScopePublic, KELGENLOGIN},
}};

}  // namespace

std::span<const rt::Symbol> ConfigSymbols() { return kConfigSymbols; }

}  // namespace kel
