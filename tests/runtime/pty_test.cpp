// The console on a terminal: a child process whose standard input and output are
// a pseudo-terminal draws with ANSI sequences and reads keys in raw mode.
#include "platform/runtime/console/get.h"
#include "platform/runtime/console/keyboard.h"
#include "platform/runtime/console/screen.h"
#include "platform/runtime/console/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads from the terminal's master side until the text holds `want` or 5 s pass.
bool readUntil(int master, std::string& seen, const std::string& want)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.find(want) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void writeKeys(int master, const std::string& k) { ASSERT_EQ(::write(master, k.data(), k.size()), (ssize_t)k.size()); }

void expectCleanExit(pid_t pid, int master)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(master);
}

// Runs `child` in a child process whose terminal is a new pseudo-terminal, of which
// `master` is the other side; the child ends with exit code 0 after it. The child's pid,
// or -1 when none could be made.
template <class F>
pid_t runOnTerminal(int& master, F child)
{
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        child();
        ::_exit(0);
    }
    return pid;
}

}  // namespace

TEST(ConsoleTerminal, DrawsWithAnsiAndReadsRawKeys)
{
    int master = -1;
    const pid_t pid = runOnTerminal(master, [] {
        rt::consoleAttach(0, 1);
        bool terminal = rt::outputIsTerminal() && rt::inputIsTerminal();
        rt::devPos(2, 3);
        rt::devOut("\xC9ready", "BG+/B");  // 0xC9: a double-line corner in the current code page
        std::string keys;
        for (int i = 0; i < 4; ++i)
            keys += " " + std::to_string(rt::inkey(rt::kWaitForever));
        rt::qout("keys" + keys + (terminal ? " tty" : " plain"));
    });
    ASSERT_GE(pid, 0);
    std::string seen;
    // Row 3, column 4 (1-based), bright cyan on blue, the corner in UTF-8.
    EXPECT_TRUE(readUntil(master, seen, "\x1b[3;4H\x1b[0;96;44m\xE2\x95\x94ready")) << seen;
    // One key without a line end reaches the program (raw mode) and is not echoed.
    writeKeys(master, "x");
    // Up arrow, Backspace (127), and e acute in UTF-8, which is 0x82 in code page 437.
    writeKeys(master, "\x1b[A\x7f\xC3\xA9");
    EXPECT_TRUE(readUntil(master, seen, "keys 120 5 8 130 tty")) << seen;
    EXPECT_EQ(seen.find("x"), std::string::npos) << seen;
    expectCleanExit(pid, master);
}

// The GET system's keys that a terminal sends as sequences: Shift-Tab, PgUp, PgDn.
TEST(ConsoleTerminal, ShiftTabAndThePageKeys)
{
    int master = -1;
    const pid_t pid = runOnTerminal(master, [] {
        rt::consoleAttach(0, 1);
        std::string keys;
        for (int i = 0; i < 3; ++i)
            keys += " " + std::to_string(rt::inkey(3000));  // an unknown sequence gives 0 in the end
        rt::qout("keys" + keys);
    });
    ASSERT_GE(pid, 0);
    writeKeys(master, "\x1b[Z\x1b[5~\x1b[6~");
    std::string seen;
    EXPECT_TRUE(readUntil(master, seen, "keys 271 18 3")) << seen;
    expectCleanExit(pid, master);
}

TEST(ConsoleTerminal, AScrollingGetFollowsTheCursor)
{
    int master = -1;
    const pid_t pid = runOnTerminal(master, [] {
        rt::consoleAttach(0, 1);
        rt::Item var = rt::Item::text("..........");
        rt::Item list = rt::Item::array();
        list.append(rt::getNew(5, 10, rt::varBlock(var), "v", "@KS5", "W/N"));
        rt::readModal(list);
        rt::qout("value [" + var.asText() + "]");
    });
    ASSERT_GE(pid, 0);
    std::string seen;
    EXPECT_TRUE(readUntil(master, seen, ".....")) << seen;
    // Seven letters: the five-column window shows the last four, the cursor on the blank behind.
    writeKeys(master, "abcdefg");
    EXPECT_TRUE(readUntil(master, seen, "\x1b[6;11H\x1b[0;37;40mdefg")) << seen;
    writeKeys(master, "\r");
    EXPECT_TRUE(readUntil(master, seen, "value [abcdefg   ]")) << seen;
    expectCleanExit(pid, master);
}

// A hidden input: the terminal gets one '*' for each character of the value and of what
// is typed, never the characters themselves; the variable gets the typed text.
TEST(ConsoleTerminal, AHiddenInputNeverReachesTheTerminal)
{
    int master = -1;
    const pid_t pid = runOnTerminal(master, [] {
        rt::consoleAttach(0, 1);
        rt::Item var = rt::Item::text("QZ    ");
        rt::Item list = rt::Item::array();
        rt::Item get = rt::getNew(5, 10, rt::varBlock(var), "v", "@K", "B/B");
        rt::getHideInput(get);
        rt::getDisplay(get);
        list.append(get);
        rt::readModal(list);
        rt::qout(var.asText() == "XWQ   " ? "read typed" : "read other");
    });
    ASSERT_GE(pid, 0);
    std::string seen;
    EXPECT_TRUE(readUntil(master, seen, "**")) << seen;
    writeKeys(master, "XWQ\r");
    EXPECT_TRUE(readUntil(master, seen, "read typed")) << seen;
    const std::string screen = seen.substr(0, seen.find("read typed"));
    EXPECT_EQ(screen.find_first_of("QZXW"), std::string::npos) << seen;
    expectCleanExit(pid, master);
}

// SIGQUIT ignored from the start stays ignored once the console is raw: a SIGQUIT then
// neither gives the terminal back nor ends the program, and a program started from here
// inherits it ignored.
TEST(ConsoleTerminal, ASignalIgnoredAtStartStaysIgnored)
{
    int master = -1;
    const pid_t pid = runOnTerminal(master, [] {
        std::signal(SIGQUIT, SIG_IGN);
        rt::consoleAttach(0, 1);
        ::kill(::getpid(), SIGQUIT);
        struct sigaction now {};
        ::sigaction(SIGQUIT, nullptr, &now);
        termios t{};
        ::tcgetattr(0, &t);
        rt::qout(std::string(now.sa_handler == SIG_IGN ? "ignored" : "caught") +
                 ((t.c_lflag & ECHO) ? " echo" : " raw"));
    });
    ASSERT_GE(pid, 0);
    std::string seen;
    EXPECT_TRUE(readUntil(master, seen, "ignored raw")) << seen;
    expectCleanExit(pid, master);
}

// A redraw request whose flag a refresh already took, its wake byte still in the pipe: what
// a resize handled on another thread (the timer's) leaves when the main thread refreshes
// between the handler's flag and its byte. A wait for a key still ends at its time-out
// rather than waking for the byte again and again.
TEST(ConsoleTerminal, AWakeByteWithoutItsRedrawRequestEndsNoWait)
{
    int master = -1;
    const pid_t pid = runOnTerminal(master, [] {
        rt::consoleAttach(0, 1);
        rt::consoleRefresh();
        // The pipe's write end, opened again through its read end.
        const int wake = ::open(("/proc/self/fd/" + std::to_string(rt::consoleRedrawFd())).c_str(), O_WRONLY);
        const char byte = 1;
        if (wake < 0 || ::write(wake, &byte, 1) != 1)
            rt::qout("no pipe");
        const int first = rt::inkey(200);
        const int second = rt::inkey(200);
        rt::qout("waits ended " + std::to_string(first) + " " + std::to_string(second));
    });
    ASSERT_GE(pid, 0);
    std::string seen;
    const bool ended = readUntil(master, seen, "waits ended 0 0");
    EXPECT_TRUE(ended) << seen;
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
}
