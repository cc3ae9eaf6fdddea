// The log-in screen of `test` (newer runtime line) and `ntx2kel` (older line) on a
// pseudo-terminal, against an in-process kelsrv that logs every frame it receives: the
// stop keys and signals, a stop and a resize, and input the programs never read. What the
// programs write to the terminal, the terminal's modes and input queue, and what reached
// the server.
#include "program_fixture.h"
#include "pty_child.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <vector>

namespace {

constexpr const char* kTyped = "Qz";  // typed into the password field: no other text holds it
constexpr const char* kBoxBottomLeft = "\xE2\x95\x9A";
constexpr const char* kClear = "\x1b[2J";

// True when the program last handed its drawn 80x25 screen to the shell: the default
// colours, the cursor on the first column of the last row, and a line end below it (which
// the terminal's output processing may precede with a carriage return); nothing after.
bool ScreenLeft(const std::string& seen)
{
    const std::string left = "\x1b[0m\x1b[25;1H";
    const size_t at = seen.rfind(left);
    return at != std::string::npos && seen.find('\n', at) != std::string::npos &&
           seen.find_first_not_of("\r\n", at + left.size()) == std::string::npos;
}

struct Program {
    const char* name;
    const char* path;
    std::vector<std::string> args;
};

const Program kTest{"test", TEST_PROGRAM_PATH, {}};
const Program kNtx2kel{"ntx2kel", NTX2KEL_PATH, {"customer.dbf", "custno.ntx"}};

class LoginTerminal : public ProgramServerTest {
protected:
    kelsrv::ServerConfig Prepare() override
    {
        kelsrv::ServerConfig config;
        config.logPath = dir_ + "/frames.log";
        return config;
    }

    // Every setting but the password: the log-in screen shows, its cursor in the user field.
    std::map<std::string, std::string> WithoutPassword() const
    {
        return {{"KELNODEADDR", "127.0.0.1"},
                {"KELSOCKET", Hex(server_->Port())},
                {"KELUSER", "demo"},
                {"KELREGISTRY", dir_ + "/registry"}};
    }
    // Starts the program at its log-in screen, the password field's first characters typed
    // and read.
    void StartAtThePassword(PtyChild& child, const Program& program)
    {
        ASSERT_TRUE(child.Start(program.path, program.args, dir_, WithoutPassword()));
        ASSERT_TRUE(child.ReadUntil("DATABASE LOGIN")) << child.seen;
        size_t at = child.seen.size();
        child.Keys(std::string("\r") + kTyped);
        for (size_t typed = 0; typed < std::strlen(kTyped); ++typed) {  // one '*' a character read
            ASSERT_TRUE(child.ReadUntil("*", at)) << child.seen;
            at = child.seen.find('*', at) + 1;
        }
    }
    void ExpectModesBack(const PtyChild& child)
    {
        termios now{};
        ASSERT_EQ(::tcgetattr(child.slave, &now), 0);
        EXPECT_TRUE(SameModes(child.modes, now));
    }
    // Ctrl-\ ends the program by SIGQUIT, the terminal given back with its modes and colours.
    void QuitByCtrlBackslash(PtyChild& child)
    {
        child.Keys("\x1c");
        const std::optional<int> status = child.WaitStatus();
        ASSERT_TRUE(status.has_value()) << "the program went on after Ctrl-\\: " << child.seen;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGQUIT) << *status;
        ExpectModesBack(child);
        EXPECT_TRUE(ScreenLeft(child.seen)) << child.seen;
    }
    void ExpectNothingReceived()
    {
        EXPECT_EQ(ReadFile(dir_ + "/frames.log"), "");
        EXPECT_TRUE(server_->Seen().hellos.empty());
    }
};

// Ctrl-C, SIGTERM and SIGHUP at the log-in screen end either program there: nothing reaches
// the server, MAIN prints nothing, the terminal has its modes back. SIGTERM and SIGHUP end
// it with the status a shell gives a program that a signal ended.
TEST_F(LoginTerminal, AStopAtTheLogInScreenEndsTheProgramBeforeAnyLogIn)
{
    for (const Program& program : {kTest, kNtx2kel}) {
        for (const TerminalStop& stop : kTerminalStops) {
            SCOPED_TRACE(std::string(program.name) + ", " + stop.name);
            PtyChild child;
            StartAtThePassword(child, program);
            if (stop.signal == 0)
                child.Keys("\x03");
            else
                ASSERT_EQ(::kill(child.pid, stop.signal), 0);
            EXPECT_EQ(child.Wait(), stop.exitCode);
            ExpectModesBack(child);
            EXPECT_EQ(child.seen.find(kTyped), std::string::npos) << child.seen;
            EXPECT_EQ(child.seen.find("Connected to Kelvaran"), std::string::npos) << child.seen;
            EXPECT_EQ(child.seen.find("Norvik KELVARAN utility"), std::string::npos) << child.seen;
            ExpectNothingReceived();
        }
    }
}

// Ctrl-\ ends the program at once, as a SIGQUIT sent to it does, with the terminal's modes
// back and the screen handed over in the default colours below its last row: at the log-in
// screen before anything reaches the server, at the prompt without the log-out. The typed
// password never shows.
TEST_F(LoginTerminal, CtrlBackslashEndsTheProgramAtOnce)
{
    {
        SCOPED_TRACE("at the log-in screen");
        PtyChild child;
        StartAtThePassword(child, kTest);
        ASSERT_NO_FATAL_FAILURE(QuitByCtrlBackslash(child));
        EXPECT_EQ(child.seen.find(kTyped), std::string::npos) << child.seen;
        ExpectNothingReceived();
    }
    {
        SCOPED_TRACE("at the prompt");
        PtyChild child;
        StartAtThePassword(child, kTest);
        child.Keys("\x17");  // Ctrl-W: the read ends with the values as they stand
        ASSERT_TRUE(child.ReadUntil("Press any key to continue...")) << child.seen;
        ASSERT_NO_FATAL_FAILURE(QuitByCtrlBackslash(child));
        EXPECT_EQ(child.seen.find("Disconnecting from Kelvaran"), std::string::npos) << child.seen;
        const kelsrv::Observations seen = server_->Seen();
        ASSERT_EQ(seen.logins.size(), 1u);
        EXPECT_EQ(kelsrv::ApplyPasswordMask(seen.logins[0].maskedPassword), kTyped);
        EXPECT_TRUE(seen.logoutClientIds.empty());
    }
}

// Ctrl-Z gives the terminal back in its modes, the screen in the default colours below its
// last row, and stops the program; when it is continued
// (after a shell had the terminal in its own modes) it reads in raw mode again and draws
// the whole screen again: the rest of the password is read unechoed and logs in.
TEST_F(LoginTerminal, CtrlZThenContinueReadsRawAgainAndRedraws)
{
    PtyChild child;
    StartAtThePassword(child, kTest);
    child.Keys("\x1a");
    ASSERT_TRUE(child.WaitStopped()) << child.seen;
    ExpectModesBack(child);
    child.Drain();
    EXPECT_TRUE(ScreenLeft(child.seen)) << "the shell writes in the program's colours: " << child.seen;
    // The shell's own modes, cooked and echoing, while the program is stopped.
    ASSERT_EQ(::tcsetattr(child.slave, TCSANOW, &child.modes), 0);
    const size_t mark = child.seen.size();
    ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
    ASSERT_TRUE(child.ReadUntil(kClear, mark)) << child.seen.substr(mark);
    EXPECT_TRUE(child.ReadUntil(kBoxBottomLeft, mark)) << child.seen.substr(mark);
    EXPECT_TRUE(child.ReadUntil(" DATABASE LOGIN ", mark)) << child.seen.substr(mark);
    termios now{};
    ASSERT_EQ(::tcgetattr(child.slave, &now), 0);
    EXPECT_FALSE(SameModes(child.modes, now)) << "the console reads keys in raw mode again";
    child.Keys("x9\x17");
    ASSERT_TRUE(child.ReadUntil("Press any key to continue...")) << child.seen;
    child.Keys("k");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.seen.find(kTyped), std::string::npos) << child.seen;
    EXPECT_EQ(child.seen.find("x9"), std::string::npos) << child.seen;
    const kelsrv::Observations seen = server_->Seen();
    ASSERT_EQ(seen.logins.size(), 1u);
    EXPECT_EQ(kelsrv::ApplyPasswordMask(seen.logins[0].maskedPassword), std::string(kTyped) + "x9") << child.seen;
}

// A resize draws the whole screen again: after 80x25 -> 40x12 -> 80x25 the box is whole
// again, and the banner below it.
TEST_F(LoginTerminal, AResizeRedrawsTheScreen)
{
    PtyChild child;
    StartAtThePassword(child, kTest);
    child.Drain();
    const size_t mark = child.seen.size();
    child.Resize(12, 40);
    ASSERT_TRUE(child.ReadUntil(kClear, mark)) << child.seen.substr(mark);
    const size_t first = child.seen.find(kClear, mark);
    child.Resize(25, 80);
    ASSERT_TRUE(child.ReadUntil(kClear, first + 1)) << child.seen.substr(mark);
    const size_t second = child.seen.find(kClear, first + 1);
    EXPECT_TRUE(child.ReadUntil(kBoxBottomLeft, second)) << child.seen.substr(second);
    EXPECT_TRUE(child.ReadUntil("KELVARAN CLIENT ver.", second)) << child.seen.substr(second);
    child.Keys("\x17");
    ASSERT_TRUE(child.ReadUntil("Press any key to continue...")) << child.seen;
    child.Keys("k");
    EXPECT_EQ(child.Wait(), 0);
}

// A paste longer than what the program reads: the keys it read log in and answer the
// prompt, the rest is discarded when the program gives the terminal back, so that nothing
// of it reaches the shell.
TEST_F(LoginTerminal, InputThatTheProgramDidNotReadIsDiscardedAtTheEnd)
{
    PtyChild child;
    ASSERT_TRUE(child.Start(kTest.path, kTest.args, dir_, WithoutPassword()));
    ASSERT_TRUE(child.ReadUntil("DATABASE LOGIN")) << child.seen;
    child.Keys(std::string("\r") + kTyped + "\x17" + "k" + std::string(990, 'z') + "\n");
    EXPECT_EQ(child.Wait(), 0);
    int queued = -1;
    ASSERT_EQ(::ioctl(child.slave, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);
    EXPECT_NE(child.seen.find("Disconnecting from Kelvaran - Bye"), std::string::npos) << child.seen;
    EXPECT_EQ(child.seen.find("zz"), std::string::npos) << child.seen;
    const kelsrv::Observations seen = server_->Seen();
    ASSERT_EQ(seen.logins.size(), 1u);
    EXPECT_EQ(kelsrv::ApplyPasswordMask(seen.logins[0].maskedPassword), kTyped);
    EXPECT_EQ(seen.logoutClientIds, std::vector<uint16_t>{0xFFFF});
}

}  // namespace
