/*
 * Keeps one process-wide table of modules, keyed by normalized name and guarded by one mutex.
 * RegisterModule fills entries, GetModuleHandle finds only entries marked loaded, and
 * GetProcAddress reads a handle's exports. ClearModules only unmarks entries and empties their
 * exports, so every handle ever given out still points to a live Module.
 */
#include "platform/win32/module.h"

#include <map>
#include <memory>
#include <mutex>

namespace w32 {

struct Module {
    bool loaded = false;
    std::map<std::string, FARPROC> exports;
};

namespace {

std::mutex tableMutex;
// Entries are never freed, so a handle stays a valid object for the process.
std::map<std::string, std::unique_ptr<Module>> modules;

std::string NormalName(const char* name)
{
    std::string out;
    for (const char* p = name; *p != '\0'; ++p)
        out += (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
    if (out.find('.') == std::string::npos)
        out += ".dll";
    return out;
}

}  // namespace

HMODULE GetModuleHandle(const char* moduleName)
{
    if (moduleName == nullptr)
        return nullptr;
    std::lock_guard lock(tableMutex);
    auto it = modules.find(NormalName(moduleName));
    return it != modules.end() && it->second->loaded ? it->second.get() : nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* procName)
{
    if (module == nullptr || procName == nullptr)
        return nullptr;
    // The lock is needed because RegisterModule or ClearModules may be rewriting the same exports
    // map.
    std::lock_guard lock(tableMutex);
    auto it = module->exports.find(procName);
    return it != module->exports.end() ? it->second : nullptr;
}

void RegisterModule(const char* moduleName, std::initializer_list<ModuleExport> exports)
{
    std::lock_guard lock(tableMutex);
    // An existing entry keeps its Module object, so a re-registered module answers to the same
    // handle.
    auto& module = modules[NormalName(moduleName)];
    if (!module)
        module = std::make_unique<Module>();
    module->loaded = true;
    // Exports from a previous registration are dropped, not merged.
    module->exports.clear();
    for (const auto& [name, proc] : exports)
        module->exports[name] = proc;
}

void ClearModules()
{
    std::lock_guard lock(tableMutex);
    for (auto& entry : modules) {
        entry.second->loaded = false;
        entry.second->exports.clear();
    }
}

}  // namespace w32
