/*
 * Keeps memory variables in one process-wide stack of upper-cased name/value pairs. Lookups search
 * from the newest entry, so a later declaration of a name hides an earlier one. memvarRelease
 * drops every entry declared after a mark.
 */
#include "platform/runtime/expr/memvar.h"

#include "platform/runtime/stdfuncs.h"

#include <string>
#include <utility>
#include <vector>

namespace rt {

namespace {

std::vector<std::pair<std::string, Item>>& vars()
{
    static std::vector<std::pair<std::string, Item>> v;
    return v;
}

}  // namespace

// Growing the vector may invalidate Item pointers returned earlier by memvarFind.
void memvarDeclare(std::string_view name, Item value) { vars().emplace_back(upperText(name), std::move(value)); }

Item* memvarFind(std::string_view name)
{
    std::string u = upperText(name);
    auto& v = vars();
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        if (it->first == u)
            return &it->second;
    return nullptr;
}

void memvarPut(std::string_view name, Item value)
{
    // Assigns to the newest visible variable of that name, and declares a new one only when none
    // exists.
    if (Item* p = memvarFind(name))
        *p = std::move(value);
    else
        memvarDeclare(name, std::move(value));
}

size_t memvarMark() { return vars().size(); }

void memvarRelease(size_t mark)
{
    if (mark < vars().size())
        vars().resize(mark);
}

}  // namespace rt
