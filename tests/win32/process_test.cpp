/*
 * Starts the probe program through CreateProcess and polls GetExitCodeProcess until the probe
 * ends. The tests check exit codes and how a command line is split into arguments. They check that
 * each handle to a running child reports STILL_ACTIVE until the child exits, and that a child
 * reaped elsewhere ends the polling with a failure. They also check which command lines and
 * handles are refused.
 */
#include "platform/win32/process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/win32/sync.h"
#include "platform/win32/threads.h"
#include "watchdog.h"

using namespace w32;

namespace {

// Quoting keeps a probe path with blanks as one argument.
const std::string kProbe = std::string("\"") + W32_PROBE + "\"";

// Polls as the connection editor's caller does, at most ~20 s.
DWORD ExitCodeWhenEnded(HANDLE process)
{
    // 2000 polls 10 ms apart allow about 20 s; a child still running then yields STILL_ACTIVE, and
    // a failed query yields 0xDEAD.
    DWORD code = STILL_ACTIVE;
    for (int i = 0; i < 2000; ++i) {
        if (!GetExitCodeProcess(process, &code))
            return 0xDEAD;
        if (code != STILL_ACTIVE)
            return code;
        Sleep(10);
    }
    return code;
}

DWORD RunToEnd(const std::string& commandLine)
{
    PROCESS_INFORMATION info{};
    if (!CreateProcess(commandLine.c_str(), &info))
        return 0xBAD;
    DWORD code = ExitCodeWhenEnded(info.hProcess);
    CloseHandle(info.hProcess);
    return code;
}

TEST(Process, ExitCodesAndArgumentSplitting)
{
    struct Case {
        std::string args;
        DWORD exitCode;
    } cases[] = {
        {"exit 0", 0},
        {"exit 2", 2},
        {"exit 4", 4},
        {"count a \"b c\" \"\" d", 4},     // a quoted part keeps its blanks
        {"count  a;b   $(x)\t|  `y`", 4},  // no shell: nothing is interpreted
        {"count", 0},
    };
    // count exits with its number of arguments. a, "b c", "" and d make four, with the empty pair
    // counted. a;b, $(x), | and `y` also make four, as plain text.
    for (const auto& c : cases) {
        EXPECT_EQ(RunToEnd(kProbe + " " + c.args), c.exitCode) << c.args;
    }
}

TEST(Process, StillActiveUntilItEndsSeenThroughEveryHandle)
{
    Watchdog watchdog(std::chrono::seconds(30));
    // The process id keeps concurrent runs apart, and removing the file first keeps the probe from
    // ending at once.
    std::string flag = "/tmp/w32proc" + std::to_string(getpid());
    std::remove(flag.c_str());
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcess((kProbe + " wait " + flag).c_str(), &info));
    HANDLE opened = OpenProcess(PROCESS_ALL_ACCESS, FALSE, info.dwProcessId);
    ASSERT_NE(opened, nullptr);

    DWORD code = 0;
    // The probe is still waiting for the flag file, so it is active.
    ASSERT_TRUE(GetExitCodeProcess(opened, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // Creating the flag file lets the probe exit with 7.
    std::fclose(std::fopen(flag.c_str(), "w"));
    // Both handles report the same code once the child has ended.
    EXPECT_EQ(ExitCodeWhenEnded(opened), 7u);
    EXPECT_EQ(ExitCodeWhenEnded(info.hProcess), 7u);
    std::remove(flag.c_str());
    CloseHandle(opened);
    CloseHandle(info.hProcess);
}

TEST(Process, ExitStatusTakenElsewhereEndsThePolling)
{
    // With SIGCHLD ignored the system reaps the child itself: polling must
    // report failure once it is gone instead of STILL_ACTIVE for ever.
    Watchdog watchdog(std::chrono::seconds(30));
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    // With SIGCHLD ignored, the system reaps the child itself and keeps no exit status; the old
    // action is put back at the end.
    sigaction(SIGCHLD, &ignore, &old);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcess((kProbe + " exit 3").c_str(), &info));
    EXPECT_EQ(ExitCodeWhenEnded(info.hProcess), 0xDEADu);
    CloseHandle(info.hProcess);
    sigaction(SIGCHLD, &old, nullptr);
}

TEST(Process, Failures)
{
    PROCESS_INFORMATION info{};
    // An empty line, a line of blanks only, a missing absolute path and a bare name that cannot be
    // found must all be refused.
    for (const char* line : {"", "  \t ", "/nonexistent/kelconed.exe harbour", "kelconed-missing.exe harbour"}) {
        EXPECT_FALSE(CreateProcess(line, &info)) << line;
    }
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 1), nullptr);  // not started here

    HANDLE mutex = CreateMutex();
    DWORD code = 0;
    // A mutex handle and a null handle are not process handles, so the query fails.
    EXPECT_FALSE(GetExitCodeProcess(mutex, &code));
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
    CloseHandle(mutex);
}

}  // namespace
