#include "client/config/config_symbols.h"

#include "client/config/profile_functions.h"

#include <array>

namespace kel {

namespace {

constexpr std::array<rt::Symbol, 3> kConfigSymbols{{
    {"KELPDBLD", rt::kScopePublic, KELPDBLD},
    {"KELPDBGET", rt::kScopePublic, KELPDBGET},
    {"KELPDBFREE", rt::kScopePublic, KELPDBFREE},
}};

}  // namespace

std::span<const rt::Symbol> ConfigSymbols() { return kConfigSymbols; }

}  // namespace kel
