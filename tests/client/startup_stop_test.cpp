// A stop signal that start-up takes before or during the log-in, on either runtime line:
// the newer quits at the safe point, the older returns from the quit and goes on with the
// INIT procedure. Neither logs in nor reports a log-in error, and the program ends with the
// status of a signalled program.
#include "startup_fixture.h"

#include "platform/runtime/vm.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

bool g_stopInEditor = false;  // else while the library resets its session

// A SIGTERM arrives, taken when the reset returns to the INIT procedure.
void ProbeInitial()
{
    if (!g_stopInEditor)
        std::raise(SIGTERM);
}
void ProbeIsConsole() { rt::retLogical(false); }
void ProbeLogin() { std::_Exit(77); }  // a log-in after the stop
// The named connections' log-in: a SIGTERM while the editor runs, taken as the wait for it
// takes it; where the runtime goes on, the user counts as having cancelled (15).
void ProbeGenLogin()
{
    if (!g_stopInEditor)
        std::_Exit(77);
    std::raise(SIGTERM);
    rt::atSafePoint();
    rt::retInt(15);
}
void ProbeLogErr() { std::_Exit(78); }  // a log-in error after the stop
void ProbeNothing() {}

const rt::Symbol kProbes[] = {
    {"KELINITIAL", rt::kScopePublic, ProbeInitial}, {"KELISWCNS", rt::kScopePublic, ProbeIsConsole},
    {"KELLOGIN", rt::kScopePublic, ProbeLogin},     {"KELGENLOGIN", rt::kScopePublic, ProbeGenLogin},
    {"KELLOGERR", rt::kScopePublic, ProbeLogErr},   {"KELDISCONN", rt::kScopePublic, ProbeNothing},
    {"KELCLEAN", rt::kScopePublic, ProbeNothing},
};

// Runs the program, with every setting of a log-in given or without the node address (the
// named connections' log-in then); ends the process.
[[noreturn]] void RunProgram(bool stopInEditor)
{
    g_stopInEditor = stopInEditor;
    startup_test::ClearKelEnvironment();
    setenv("KELINIFILE", "/nonexistent/kel.ini", 1);
    if (!stopInEditor)
        setenv("KELNODEADDR", "10.0.0.5", 1);
    setenv("KELUSER", "u", 1);
    setenv("KELPASSWD", "p", 1);
    startup_test::RegisterProgram(kProbes);
    char name[] = "program";
    char* argv[] = {name, nullptr};
    std::exit(rt::run(1, argv));
}

TEST(StartupStop, AStopBeforeOrDuringTheLogInEndsTheProgramWithoutALogInOrAnError)
{
    for (bool inEditor : {false, true}) {
        SCOPED_TRACE(inEditor ? "while the editor runs" : "before the log-in");
        EXPECT_EXIT(RunProgram(inEditor), ::testing::ExitedWithCode(128 + SIGTERM), "");
    }
}

}  // namespace
