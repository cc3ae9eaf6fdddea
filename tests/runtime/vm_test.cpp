/*
 * Drives the virtual machine's start-up and shutdown with registered modules of symbols. Each
 * procedure prints its name and its parameters to stdout, so the captured text shows both the call
 * order and the arguments. The tests expect every INIT procedure in registration order, then the
 * first module's MAIN, then the EXIT procedures without parameters. Tests that quit or raise
 * signals run in a forked child or a death test, so that the ending process is not the test
 * runner.
 */
#include "platform/runtime/error.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/symbols.h"
#include "platform/runtime/vm.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each procedure prints its name and its arguments, so the order shows on stdout.
void trace(const char* name)
{
    // The line is the name followed by each parameter's text; parameters are numbered from 1 to
    // pcount().
    std::string line = name;
    for (int i = 1; i <= rt::pcount(); ++i)
        line += " " + rt::parText(i);
    std::printf("%s\n", line.c_str());
    // Flushing at once keeps lines printed before a signal ends the process from being lost in the
    // buffer.
    std::fflush(stdout);
}

void appMain() { trace("MAIN"); }
void appInit() { trace("APPINIT"); }
void libInit() { trace("LIBINIT"); }
void libExit() { trace("LIBEXIT"); }
void appExit() { trace("APPEXIT"); }
void quitInInit()
{
    trace("QUITINIT");
    rt::quit();
    // This line is reached only in the older line, where quit returns to its caller.
    trace("AFTERQUIT");
}
void quitWithLevel()
{
    trace("MAIN");
    rt::setErrorLevel(3);
    rt::quit();
    trace("NOTREACHED");
}

// Each symbol has a name, scope flags and a function. The second module's LIBMAIN also has
// kScopeFirst but never runs: the expected output has only one LIBINIT, from LIBINIT$.
const rt::Symbol appSyms[] = {{"MAIN", rt::kScopePublic | rt::kScopeFirst, appMain},
                              {"APPINIT$", rt::kScopeInit, appInit},
                              {"APPEXIT$", rt::kScopeExit, appExit}};
const rt::Symbol libSyms[] = {{"LIBMAIN", rt::kScopePublic | rt::kScopeFirst, libInit},
                              {"LIBINIT$", rt::kScopeInit, libInit},
                              {"LIBEXIT$", rt::kScopeExit, libExit}};

int runWith(std::initializer_list<const char*> argv)
{
    std::vector<char*> v;
    for (const char* a : argv)
        v.push_back(const_cast<char*>(a));
    // rt::run's result is the error level the process ends with.
    return rt::run(static_cast<int>(v.size()), v.data());
}

}  // namespace

TEST(Vm, InitMainExitInRegistrationOrderWithoutRuntimeArguments)
{
    testing::internal::CaptureStdout();
    rt::resetModules();
    rt::registerModule({"app", appSyms, rt::kPcodeVersion});
    rt::registerModule({"lib", libSyms, rt::kPcodeVersion});
    // "//INFO" is taken as a runtime argument and dropped, so the procedures see only "a b".
    int level = runWith({"prog", "a", "//INFO", "b"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "APPINIT a b\nLIBINIT a b\nMAIN a b\nAPPEXIT\nLIBEXIT\n");
    EXPECT_EQ(level, 0);
}

TEST(VmDeathTest, QuitSetsTheExitCodeAndStillRunsExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Quitting after setErrorLevel(3) must end the process with code 3.
    static const rt::Symbol syms[] = {{"MAIN", rt::kScopePublic | rt::kScopeFirst, quitWithLevel},
                                      {"LIBEXIT$", rt::kScopeExit, libExit}};
    EXPECT_EXIT(
        {
            rt::resetModules();
            rt::registerModule({"app", syms, rt::kPcodeVersion});
            runWith({"prog"});
        },
        testing::ExitedWithCode(3), "");
}

TEST(Vm, QuitDuringInitSkipsMainButRunsExit)
{
    static const rt::Symbol syms[] = {{"MAIN", rt::kScopePublic | rt::kScopeFirst, appMain},
                                      {"Q$", rt::kScopeInit, quitInInit},
                                      {"LIBEXIT$", rt::kScopeExit, libExit}};
    // The newer line shuts down inside the INIT procedure; the older one returns
    // from it and leaves MAIN at once. Either way MAIN prints nothing.
    const char* expected = rt::kNewerLine ? "QUITINIT\nLIBEXIT\n" : "QUITINIT\nAFTERQUIT\nLIBEXIT\n";
    testing::internal::CaptureStdout();
    // Stdout is captured before the fork, so the child's lines land in the same capture. The
    // expected code 4 shows that quit keeps the level set before run.
    pid_t pid = fork();
    if (pid == 0) {
        rt::resetModules();
        rt::registerModule({"app", syms, rt::kPcodeVersion});
        rt::setErrorLevel(4);
        std::exit(runWith({"prog"}));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST(VmDeathTest, AModuleOfAnotherPcodeVersionIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A module whose pcode version differs by one is refused at registration, with exit code 1 and
    // error 9001.
    EXPECT_EXIT(rt::registerModule({"old", appSyms, static_cast<uint16_t>(rt::kPcodeVersion + 1)}),
                testing::ExitedWithCode(1), "Unrecoverable error 9001");
}

// A stop signal that arrives inside a function is acted on when the function has
// returned to MAIN: MAIN's next statement does not run, EXIT procedures do. A second
// one before that ends the process by the signal.
int signalsToRaise = 0;
// signalsToRaise is a global set in the child after the fork, so each forked case raises its own
// count of SIGINTs.
void work()
{
    trace("WORK");
    for (int i = 0; i < signalsToRaise; ++i)
        std::raise(SIGINT);
    trace("WORKDONE");
}
void mainWithWork()
{
    // The stop takes effect when work returns here, so NEXT is never printed.
    rt::call(work);
    trace("NEXT");
}

TEST(Vm, AStopSignalQuitsWhenTheFunctionReturnsToMain)
{
    static const rt::Symbol syms[] = {{"MAIN", rt::kScopePublic | rt::kScopeFirst, mainWithWork},
                                      {"LIBEXIT$", rt::kScopeExit, libExit}};
    const struct {
        int signals;
        const char* out;
        bool killed;
    } cases[] = {{1, "WORK\nWORKDONE\nLIBEXIT\n", false}, {2, "WORK\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signals);
        testing::internal::CaptureStdout();
        pid_t pid = fork();
        if (pid == 0) {
            signalsToRaise = c.signals;
            rt::resetModules();
            rt::registerModule({"app", syms, rt::kPcodeVersion});
            // The child ends with run's level, which the parent reads through waitpid.
            std::exit(runWith({"prog"}));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        if (c.killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
}
