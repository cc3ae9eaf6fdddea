// Plain copies of a password that the client leaves in the freed heap: the start-up
// module's values and the arguments of its KELLOGIN call, and the log-in's own copies
// (parameters, the password split, the hello and log-in requests).
#include "freed_heap.h"
#include "startup_fixture.h"

#include "client/session/session_state.h"
#include "client/startup/login_values.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/console/get.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/stdfuncs.h"
#include "server/server.h"
#include "tests/runtime/console_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using clienttest::FreedHeapScan;

namespace {

// Long enough to live outside every string object, short enough to be sent whole.
const std::string kSecret = "secret-of-24-characters!";

bool g_console = false;
int g_logins = 0;

void ProbeIsConsole() { rt::retLogical(g_console); }
void ProbeLogin()
{
    ++g_logins;
    rt::retInt(0);
}

const rt::Symbol kProbes[] = {
    {"KELISWCNS", rt::kScopePublic, ProbeIsConsole},
    {"KELLOGIN", rt::kScopePublic, ProbeLogin},
};

class StartupSecrets : public PipeConsole {
protected:
    void SetUp() override
    {
        PipeConsole::SetUp();
        startup_test::ClearKelEnvironment();
        startup_test::RegisterProgram(kProbes);
        kel::ClientLockInit();
        setenv("KELINIFILE", "/nonexistent/kelapp.ini", 1);
        g_logins = 0;
    }
    void TearDown() override
    {
        startup_test::ClearKelEnvironment();
        rt::resetModules();
        PipeConsole::TearDown();
    }
};

// The copies that the runtime's GET system makes of the password field (a hidden input)
// when the log-in screen is read with Esc: the runtime's, not the start-up module's.
int GetSystemCopies()
{
    rt::Item var = rt::Item::text(rt::padText(kSecret, 26, 'R'));
    int hits;
    {
        FreedHeapScan scan(kSecret);
        rt::Item get = rt::getNew(10, 39, rt::varBlock(var), "oraPasswd", "@KS20");
        rt::getHideInput(get);
        rt::getColorDisp(get, "B/B");
        rt::getList().append(get);
        rt::readModal(rt::getList());
        rt::getList() = rt::Item::array();
        hits = scan.Hits();
    }
    kel::WipeText(var);
    return hits;
}

// With and without a console, the values complete or the log-in screen read (Esc).
TEST_F(StartupSecrets, LogInValuesAndCallArgumentsAreWiped)
{
    for (bool console : {false, true}) {
        for (bool screen : {false, true}) {
            if (screen && !console)
                continue;
            SCOPED_TRACE(std::string(console ? "console" : "no console") + (screen ? ", log-in screen" : ""));
            g_console = console;
            setenv("KELUSER", "scott", 1);
            setenv("KELPASSWD", kSecret.c_str(), 1);
            if (screen)
                unsetenv("KELNODEADDR");
            else
                setenv("KELNODEADDR", "10.0.0.5", 1);
            int runtimeCopies = 0;
            if (screen) {
                std::string escapes(2, '\x1b');
                ASSERT_EQ(::write(in_[1], escapes.data(), 1), 1);
                runtimeCopies = GetSystemCopies();
                keys("\x1b");
            }
            int hits;
            {
                FreedHeapScan scan(kSecret);
                rt::callByName("KELAUTOLOGIN");
                hits = scan.Hits();
            }
            EXPECT_EQ(g_logins, 1);
            g_logins = 0;
            EXPECT_EQ(hits, runtimeCopies);
        }
    }
}

std::string Hex(uint16_t port)
{
    char text[8];
    std::snprintf(text, sizeof text, "%X", port);
    return text;
}

// KELLOGIN through the exchange with a server: the parameters, the password split and
// the requests built from it leave nothing behind, whether the log-in succeeds or the
// server refuses it.
TEST(LoginSecrets, KelLoginLeavesNoPlainCopy)
{
    for (uint16_t refusal : {uint16_t(0), uint16_t(20)}) {
        SCOPED_TRACE(refusal);
        kel::Session() = kel::SessionState{};
        kel::ClientLockInit();
        startup_test::RegisterProgram({});
        kelsrv::ServerConfig config;
        config.port = 0;
        config.scrambleSeed = 0x1234ABCD;
        config.loginRefusal = refusal;
        auto server = std::make_unique<kelsrv::Server>(config);
        std::string error;
        ASSERT_TRUE(server->Start(error)) << error;
        std::vector<rt::Item> args{rt::Item::text(""),
                                   rt::Item::text("127.0.0.1"),
                                   rt::Item::text(Hex(server->Port())),
                                   rt::Item::text("scott"),
                                   rt::Item::text(kSecret + "[application-pw-24-chars]"),
                                   rt::Item::text("DS")};
        int hits;
        rt::Item result;
        {
            FreedHeapScan scan(kSecret);
            result = rt::callByName("KELLOGIN", args);
            hits = scan.Hits();
        }
        EXPECT_EQ(result.asLong(), refusal ? 20 : 0);
        EXPECT_EQ(hits, 0);
        rt::callByName("KELDISCONN");
        server.reset();
        rt::resetModules();
    }
}

}  // namespace
