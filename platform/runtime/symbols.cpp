/*
 * Keeps the registered modules in one static vector, in the order they were registered.
 * findFunction() scans it module by module and returns the first public symbol whose name matches
 * without regard to case, so an earlier module hides a later one of the same name. callByName()
 * builds on that lookup and gives NIL when nothing matches.
 */
#include "platform/runtime/symbols.h"

#include "platform/runtime/line.h"
#include "platform/runtime/vm.h"

#include <cctype>
#include <string>
#include <vector>

namespace rt {

namespace {

std::vector<Module>& registry()
{
    static std::vector<Module> r;
    return r;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

void registerModule(const Module& m)
{
    // The version is checked before the module is stored, and unrecoverableError() ends the
    // process.
    if (m.pcodeVersion != kPcodeVersion)
        unrecoverableError(9001, std::string("module ") + m.source + " has a wrong pcode version");
    registry().push_back(m);
}

Function findFunction(std::string_view name)
{
    for (const Module& m : registry())
        for (const Symbol& s : m.symbols)
            if ((s.scope & kScopePublic) && s.fn && sameName(s.name, name))
                return s.fn;
    return nullptr;
}

Item callByName(std::string_view name, std::span<Item> args)
{
    Function fn = findFunction(name);
    return fn ? call(fn, args) : Item();
}

std::span<const Module> modules() { return registry(); }

void resetModules() { registry().clear(); }

}  // namespace rt
