/*
 * Holds the dispatcher's state in one singleton under a mutex: the version to report or a forced
 * failure, and a map from transport name to dispatch table. Tests set these through
 * VtdiSetVersion, VtdiRegister and VtdiUnregister; VTDI_Get_Version and VTDI_Get_Info read them.
 */
#include "platform/vmm/vtdi.h"

#include <map>
#include <mutex>
#include <string>

namespace vmm {
namespace {

struct Vtdi {
    std::mutex lock;
    bool fail = false;
    uint32_t version = 0x0100;
    std::map<std::string, TdiDispatchTable*> transports;
};

Vtdi& The()
{
    static Vtdi v;
    return v;
}

}  // namespace

bool VTDI_Get_Version(uint32_t* version)
{
    Vtdi& v = The();
    std::lock_guard g(v.lock);
    // On the forced failure the version output is left untouched.
    if (v.fail)
        return true;
    *version = v.version;
    return false;
}

TdiDispatchTable* VTDI_Get_Info(const char* transport_name)
{
    Vtdi& v = The();
    std::lock_guard g(v.lock);
    // The name is compared exactly, with case counting.
    auto it = v.transports.find(transport_name);
    return it == v.transports.end() ? nullptr : it->second;
}

void VtdiSetVersion(bool fail, uint32_t version)
{
    Vtdi& v = The();
    std::lock_guard g(v.lock);
    v.fail = fail;
    v.version = version;
}

void VtdiRegister(const char* transport_name, TdiDispatchTable* table)
{
    Vtdi& v = The();
    std::lock_guard g(v.lock);
    // A second registration under the same name replaces the table; only the pointer is kept, not
    // owned.
    v.transports[transport_name] = table;
}

void VtdiUnregister(const char* transport_name)
{
    Vtdi& v = The();
    std::lock_guard g(v.lock);
    v.transports.erase(transport_name);
}

}  // namespace vmm
