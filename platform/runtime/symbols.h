// Modules and their symbol tables. Each module registers its table at process
// start, in link order; the runtime's dynamic symbol table then finds any public
// function by name, without regard to case.
#pragma once

#include "platform/runtime/extend.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace rt {

enum SymbolScope : uint16_t {
    kScopePublic = 0x0001,
    kScopeStatic = 0x0002,
    kScopeInit = 0x0008,   // INIT procedure: runs before the start procedure
    kScopeExit = 0x0010,   // EXIT procedure: runs at shut-down
    kScopeFirst = 0x0020,  // a start symbol: the first one registered starts the program
};

struct Symbol {
    const char* name;
    uint16_t scope;
    Function fn;
};

struct Module {
    const char* source;
    std::span<const Symbol> symbols;
    uint16_t pcodeVersion;
};

// Registers a module's symbol table. A module built for another pcode version is
// refused: the program stops with the runtime's unrecoverable error.
void registerModule(const Module& m);

// Finds a public function of any registered module; nullptr when there is none.
Function findFunction(std::string_view name);

// Calls a function found by name; NIL when the program does not contain it.
Item callByName(std::string_view name, std::span<Item> args = {});

// The registered modules, in registration order.
std::span<const Module> modules();

// Forgets every registered module (tests only).
void resetModules();

}  // namespace rt
