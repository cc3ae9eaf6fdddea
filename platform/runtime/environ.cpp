/*
 * Reads one process environment variable and exposes it to scripts as GETENV, the only symbol of a
 * module named "environ". Names that are empty or contain '=' or a NUL byte give "" without
 * consulting the environment.
 */
#include "platform/runtime/environ.h"

#include "platform/runtime/line.h"

#include <cstdlib>

namespace rt {

std::string getEnv(std::string_view name)
{
    std::string key(name);
    if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
        return {};
    const char* v = std::getenv(key.c_str());
    return v ? std::string(v) : std::string();
}

void fnGetEnv() { retText(isParamString(1) ? getEnv(parText(1)) : std::string()); }

const Module& environModule()
{
    static const Symbol syms[] = {{"GETENV", kScopePublic, fnGetEnv}};
    static const Module m{"environ", syms, kPcodeVersion};
    return m;
}

}  // namespace rt
