// The process environment and the language's GETENV().
#pragma once

#include "platform/runtime/symbols.h"

#include <string>
#include <string_view>

namespace rt {

// The value of an environment variable, "" when it is not set.
std::string getEnv(std::string_view name);

// GETENV(name): the variable's value; "" when it is not set or the name is not a string.
void fnGetEnv();

// The module holding GETENV.
const Module& environModule();

}  // namespace rt
