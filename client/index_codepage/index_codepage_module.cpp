/*
 * Registers the four index and code-page functions as public symbols of one module named kelindex.
 */
#include "client/index_codepage/index_codepage_module.h"

#include "client/index_codepage/code_page_functions.h"
#include "client/index_codepage/index_functions.h"
#include "platform/runtime/line.h"

namespace kel {

namespace {

const rt::Symbol kSymbols[] = {
    {"KELISIDX", rt::kScopePublic, KELISIDX},
    {"KELDROPIDX", rt::kScopePublic, KELDROPIDX},
    {"KELSETCPS", rt::kScopePublic, KELSETCPS},
    {"KELSETCPC", rt::kScopePublic, KELSETCPC},
};

}  // namespace

const rt::Module& IndexCodePageModule()
{
    // A function-local static, built once on the first call, so every caller gets the same module.
    static const rt::Module module{"kelindex", kSymbols, uint16_t(rt::kPcodeVersion)};
    return module;
}

}  // namespace kel
