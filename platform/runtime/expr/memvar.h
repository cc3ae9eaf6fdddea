// Memory variables (PRIVATE and PUBLIC) as expressions and macros see them. A
// private variable hides an older one of the same name until it is released; the
// most recent one wins. Names are compared without regard to case.
#pragma once

#include "platform/runtime/item.h"

#include <cstddef>
#include <string_view>

namespace rt {

// Declares a private variable (or a public one: it is simply never released).
void memvarDeclare(std::string_view name, Item value = Item());
// Assigns the visible variable, declaring it when there is none.
void memvarPut(std::string_view name, Item value);
// The visible variable; nullptr when none exists.
Item* memvarFind(std::string_view name);

// Marks and releases the variables declared since a mark (a procedure's privates).
size_t memvarMark();
void memvarRelease(size_t mark);

}  // namespace rt
