/*
 * Checks the module table. A registered module is found by name without regard to case and with
 * ".dll" implied. Its functions are found only by their exact case. ClearModules empties the
 * table, so an old handle finds nothing.
 */
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace w32;

namespace {

int FillAddress(void* block, int size)
{
    // The whole block is filled so that the caller can check its last byte.
    std::memset(block, 0xA5, static_cast<std::size_t>(size));
    return 1;
}

TEST(Module, LookUpOnlyWhatTheTableHolds)
{
    ClearModules();
    EXPECT_EQ(GetModuleHandle("wirelib.dll"), nullptr);

    RegisterModule("WireLib.DLL", {{"_InternalTApiGetSockAddr", reinterpret_cast<FARPROC>(&FillAddress)}});
    HMODULE m = GetModuleHandle("wirelib.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetModuleHandle("WIRELIB"), m);  // ".dll" is implied
    EXPECT_EQ(GetModuleHandle("wirelib.exe"), nullptr);

    EXPECT_EQ(GetProcAddress(m, "_internaltapigetsockaddr"), nullptr);  // function names keep their case
    auto fill = reinterpret_cast<int (*)(void*, int)>(GetProcAddress(m, "_InternalTApiGetSockAddr"));
    ASSERT_NE(fill, nullptr);
    unsigned char block[42] = {};
    EXPECT_EQ(fill(block, 42), 1);
    // block[41] is the last of the 42 bytes, so the call through the looked-up pointer reached the
    // full size.
    EXPECT_EQ(block[41], 0xA5);

    ClearModules();
    EXPECT_EQ(GetModuleHandle("wirelib.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(m, "_InternalTApiGetSockAddr"), nullptr);
}

}  // namespace
