// Win32 stand-in: looking up a loaded module and its functions. Nothing is
// ever loaded: the modules "loaded" in the process are those in a table that
// tests (or a program's set-up) fill.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace w32 {

struct Module;
using HMODULE = Module*;
using FARPROC = void (*)();

// Names compare without regard to ASCII case; a name without a '.' stands for
// the name with ".dll" appended ("wirelib" is "wirelib.dll").
HMODULE GetModuleHandle(const char* moduleName);
// The function the module exports under that name (case counts), or nullptr.
FARPROC GetProcAddress(HMODULE module, const char* procName);

using ModuleExport = std::pair<std::string, FARPROC>;

// Enters a module with its exports into the table, replacing the exports of
// one of the same name.
void RegisterModule(const char* moduleName, std::initializer_list<ModuleExport> exports);
// Unloads every module: GetModuleHandle finds none of them any more. Handles
// already given out stay safe to pass to GetProcAddress, which then finds
// nothing.
void ClearModules();

}  // namespace w32
