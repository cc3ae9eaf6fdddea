/*
 * Checks GetStdHandle for standard input by spawning the probe program with descriptor 0 either
 * open on /dev/null or closed, then reading its exit code. The mode argument chooses what the
 * probe checks. The exit code says whether it saw a valid handle.
 */
#include "platform/win32/stdhandle.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

extern char** environ;

using namespace w32;

namespace {

enum class Stdin {
    Open,
    Closed
};

// Exit code of the probe started with descriptor 0 open (on /dev/null) or closed.
int Probe(const char* mode, Stdin stdinAtStart)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions apply only in the child, so the test process's own descriptor 0 is untouched.
    if (stdinAtStart == Stdin::Closed)
        posix_spawn_file_actions_addclose(&actions, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string path = W32_PROBE;
    char* argv[] = {path.data(), const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 means the spawn failed and -2 means the probe did not exit normally; neither matches an
    // expected exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(StdHandle, ValidOnlyWhenDescriptorZeroWasOpenAtStart)
{
    struct Case {
        const char* mode;
        Stdin atStart;
        int exitCode;  // 0 valid handle, 1 INVALID_HANDLE_VALUE
    } cases[] = {
        {"stdin", Stdin::Open, 0},
        {"stdin", Stdin::Closed, 1},
        {"close-stdin", Stdin::Open, 0},  // checked once at start and kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Probe(c.mode, c.atStart), c.exitCode) << c.mode;
    }
}

// A handle number other than standard input's, here -11 as a DWORD, gives INVALID_HANDLE_VALUE.
TEST(StdHandle, OtherHandlesAreInvalid) { EXPECT_EQ(GetStdHandle(static_cast<DWORD>(-11)), INVALID_HANDLE_VALUE); }

}  // namespace
