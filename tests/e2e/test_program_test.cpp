// The connection check program `test` as a child process against an in-process
// kelsrv: the automatic log-in before MAIN, the log-out at exit, and the ways a
// start-up without a log-in ends.
#include "program_fixture.h"
#include "pty_child.h"
#include "tests/support/peer.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

constexpr const char* kPassword = "pw-7Qx9";

size_t Lines(const std::string& s)
{
    size_t n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

class TestProgram : public ProgramServerTest {
protected:
    // Every setting but the given ones, for the in-process server.
    std::map<std::string, std::string> Settings() const
    {
        return {{"KELNODEADDR", "127.0.0.1"}, {"KELSOCKET", Hex(server_->Port())},
                {"KELUSER", "demo"},          {"KELPASSWD", kPassword},
                {"KELCS", "sales"},           {"KELREGISTRY", dir_ + "/registry"}};
    }
    ChildRun Run(const std::map<std::string, std::string>& env, const std::optional<std::string>& input)
    {
        ChildRun r = RunChild(TEST_PROGRAM_PATH, env, dir_, input);
        EXPECT_FALSE(r.timedOut);
        return r;
    }
    // The password appears in no output and no error.log.
    void ExpectPasswordNowhere(const ChildRun& r)
    {
        for (const std::string& text : {r.out, r.err, ReadFile(dir_ + "/error.log")})
            EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    }
};

TEST_F(TestProgram, ConsoleWithEverySettingInTheEnvironmentLogsInAndOut)
{
    ChildRun r = Run(Settings(), "x");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "\nConnected to Kelvaran server\nPress any key to continue...x\nDisconnecting from Kelvaran - Bye\n");
    EXPECT_EQ(r.err, "");
    kelsrv::Observations seen = server_->Seen();
    ASSERT_EQ(seen.hellos.size(), 1u);
    ASSERT_EQ(seen.logins.size(), 1u);
    EXPECT_EQ(seen.logins[0].userName, "demo");
    EXPECT_EQ(kelsrv::ApplyPasswordMask(seen.logins[0].maskedPassword), kPassword);
    EXPECT_EQ(seen.logins[0].dataSource, "sales");
    EXPECT_EQ(seen.logoutClientIds, std::vector<uint16_t>{0xFFFF});
    ExpectPasswordNowhere(r);
}

TEST_F(TestProgram, EnvironmentValuesOfBlanksLoseToTheProfileFile)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> extraEnv;
        const char* file;
        const char* prefix;  // connection name of the profile entries
    } cases[] = {
        {"kelapp.ini of the current directory, entries without a connection", {}, "kelapp.ini", ""},
        {"KELINIFILE and KELCONN", {{"KELINIFILE", "site.ini"}, {"KELCONN", "prod"}}, "site.ini", "prod:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = c.prefix;
        WriteFile(dir_ + "/" + c.file, "# test settings\n" + p + "KELNODEADDR=127.0.0.1\n" + p +
                                           "KELSOCKET=" + Hex(server_->Port()) + "\n" + p + "KELUSER=fromfile\n" + p +
                                           "KELPASSWD=" + kPassword + "\n" + p + "KELCS=filecs\n" +
                                           "other:KELUSER=wrong\n");
        std::map<std::string, std::string> env = {{"KELNODEADDR", "   "}, {"KELSOCKET", "  "},
                                                  {"KELUSER", " "},       {"KELPASSWD", "    "},
                                                  {"KELCS", "   "},       {"KELREGISTRY", dir_ + "/registry"}};
        env.insert(c.extraEnv.begin(), c.extraEnv.end());
        ChildRun r = Run(env, "\n");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("Disconnecting from Kelvaran - Bye"), std::string::npos);
        kelsrv::Observations seen = server_->Seen();
        ASSERT_FALSE(seen.logins.empty());
        EXPECT_EQ(seen.logins.back().userName, "fromfile");
        EXPECT_EQ(seen.logins.back().dataSource, "filecs");
        std::remove((dir_ + "/" + c.file).c_str());
    }
}

TEST_F(TestProgram, ConsoleAndNothingListeningEndsWithTheLogInErrorBeforeMain)
{
    std::map<std::string, std::string> env = Settings();
    env["KELSOCKET"] = Hex(peer::UnusedPort());
    ChildRun r = Run(env, "x");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("KelLogErr"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Connected to Kelvaran server"), std::string::npos);
    EXPECT_EQ(r.out.find("Press any key"), std::string::npos);
    EXPECT_NE(ReadFile(dir_ + "/error.log").find("KelLogErr"), std::string::npos);
    ExpectPasswordNowhere(r);
}

TEST_F(TestProgram, NoConsoleAndNothingListeningReportsOneLineAndEndsWithZero)
{
    std::map<std::string, std::string> env = Settings();
    env["KELSOCKET"] = Hex(peer::UnusedPort());
    ChildRun r = Run(env, std::nullopt);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.rfind("Kelvaran login error: ", 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), std::string("Kelvaran login error: \n").size());
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir_ + "/error.log"), "");
    ExpectPasswordNowhere(r);
}

TEST_F(TestProgram, StartWithoutConnectionCountsOnlyWhenExactlyOne)
{
    struct Case {
        const char* value;
        bool mainRuns;
    } cases[] = {{"1", true}, {"1 ", false}, {"yes", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("StartWithoutConnection=") + c.value);
        WriteFile(dir_ + "/registry", std::string("[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections]\n") +
                                          "StartWithoutConnection=" + c.value + "\n");
        std::map<std::string, std::string> env = Settings();
        env.erase("KELUSER");
        ChildRun r = Run(env, std::nullopt);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (c.mainRuns) {
            EXPECT_EQ(
                r.out,
                "\nConnected to Kelvaran server\nPress any key to continue...\nDisconnecting from Kelvaran - Bye\n");
            EXPECT_EQ(r.err, "");
        } else {
            // The connection editor is not there: the log-in fails without a console.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("Kelvaran login error: ", 0), 0u) << r.err;
        }
        EXPECT_TRUE(server_->Seen().hellos.empty());
    }
}

// Without a console, a registry file that cannot be read or whose text is damaged is named
// in one line, with its first fault, before the log-in's own error.
TEST_F(TestProgram, ADamagedRegistryFileIsNamedWithWhatIsWrong)
{
    const std::string root = "[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections]\n";
    const std::string longName(300, 'n');
    const struct {
        const char* name;
        std::string text;  // empty: the registry path is a directory
        std::string fault;
    } cases[] = {
        {"binary", root + "DefaultConnectionName=lo\0cal\n"s, "line 2: binary data"},
        {"truncated", root + "DefaultConnectionName=local\n[HKLM\\SOFTWARE\\Norvik\\Kel",
         "line 3: a key without its closing ']'"},
        {"key with blanks",
         root + "DefaultConnectionName=local\n[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\local] \n",
         "line 3: blanks around the key [HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\local] "},
        // A key whose line end was lost before a value: the report shows no value's text.
        {"key and value on one line, with blanks",
         root + "DefaultConnectionName=local\n[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\local]KELPASSWD=Qz7 \n",
         "line 3: a key without its closing ']'"},
        {"value name with blanks", root + "DefaultConnectionName =local\n",
         "line 2: blanks around the value name 'DefaultConnectionName '"},
        {"300-character name",
         root + "DefaultConnectionName=" + longName + "\n[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\" + longName +
             "]\n",
         "line 3: a key name of 300 characters (at most 255)"},
        {"directory", "", "it cannot be read: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/registry-" + std::to_string(&c - cases);
        if (c.text.empty())
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        else
            WriteFile(path, c.text);
        std::map<std::string, std::string> env = Settings();
        env.erase("KELUSER");
        env["KELREGISTRY"] = path;
        ChildRun r = Run(env, std::nullopt);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err,
                  "Registry file " + path + ": " + c.fault + "\nKelvaran login error: Kelconed.exe failed to start\n");
        EXPECT_EQ(r.out, "");
    }
}

// Without a console, an editor that ends without storing a connection is given up after
// three tries, and a stop signal while the editor runs ends the program.
TEST_F(TestProgram, TheConnectionEditorIsNotStartedWithoutEnd)
{
    ASSERT_EQ(::mkdir((dir_ + "/bin").c_str(), 0700), 0);
    const std::string editor = dir_ + "/bin/kelconed.exe";
    const struct {
        const char* name;
        std::string script;
        std::string err;
        size_t runs;
    } cases[] = {
        {"stores nothing", "exit 0\n",
         "Kelvaran login error: Kelconed.exe stored no connection 3 times in a row: giving up\n"
         "Kelvaran login error: Kelconed.exe failed to start\n",
         3},
        // The editor sends the program SIGTERM and runs on without its output.
        {"SIGTERM", "kill -TERM $PPID\nexec sleep 30 >/dev/null 2>&1\n", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((dir_ + "/runs").c_str());
        WriteFile(editor, "#!/bin/sh\necho $$ >> '" + dir_ + "/runs'\n" + c.script);
        ASSERT_EQ(::chmod(editor.c_str(), 0700), 0);
        std::map<std::string, std::string> env = Settings();
        env.erase("KELUSER");
        env["PATH"] = dir_ + "/bin:/usr/bin:/bin";
        ChildRun r = Run(env, std::nullopt);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        const std::string runs = ReadFile(dir_ + "/runs");
        EXPECT_EQ(Lines(runs), c.runs) << runs;
        if (c.err.empty() && !runs.empty())
            ::kill(std::stoi(runs), SIGKILL);  // the editor left running
    }
    EXPECT_TRUE(server_->Seen().hellos.empty());
}

// Without a console (descriptor 0 closed) the server's socket must not become the
// console's input: the wait for a key ends at once and the log-out follows.
TEST_F(TestProgram, NoConsoleWithTheServerUpEndsOnItsOwn)
{
    const std::map<std::string, std::string> env = {
        {"KELNODEADDR", "127.0.0.1"}, {"KELSOCKET", Hex(server_->Port())}, {"KELUSER", "u"}, {"KELPASSWD", "p"}};
    ChildRun r = Run(env, std::nullopt);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "\nConnected to Kelvaran server\nPress any key to continue...\nDisconnecting from Kelvaran - Bye\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(server_->Seen().logins.size(), 1u);
    EXPECT_EQ(server_->Seen().logoutClientIds, std::vector<uint16_t>{0xFFFF});
}

// A server at its connection limit refuses the log-in with a text that names the limit,
// shown as the log-in's error with a console and without one.
TEST_F(TestProgram, AServerAtItsConnectionLimitRefusesTheLogInNamingTheLimit)
{
    kelsrv::ServerConfig config;
    config.maxConnections = 1;
    ASSERT_NO_FATAL_FAILURE(StartServer(std::move(config)));
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server_->Port());
    ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string text = "Too many connections: the server's limit is 1";
    const struct {
        const char* name;
        std::optional<std::string> input;
        int exitCode;
        std::string err;
    } cases[] = {
        {"console", "x", 1, "Error SRV/1401  Server Error (" + text + ") : KelLogErr\n"},
        {"no console", std::nullopt, 0, "Kelvaran login error: " + text + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun r = Run(Settings(), c.input);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("Connected to Kelvaran server"), std::string::npos) << r.out;
    }
    ::close(held);
}

// Keys from the terminal and standard output elsewhere: the log-in screen is drawn on
// the terminal, nothing of it in standard output.
TEST_F(TestProgram, TheScreenGoesToTheTerminalWhateverStandardOutputIs)
{
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::vector<std::string> envText = {"KELNODEADDR=127.0.0.1", "KELSOCKET=" + Hex(peer::UnusedPort()),
                                        "KELPASSWD=" + std::string(kPassword), "TERM=xterm"};
    std::vector<char*> envp = ExecArray(envText);
    std::string path = TEST_PROGRAM_PATH;
    char* argv[] = {path.data(), nullptr};
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(dir_.c_str()) != 0)
            ::_exit(126);
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string seen;
    EXPECT_TRUE(ReadTerminalUntil(master, seen, "DATABASE LOGIN")) << seen;
    EXPECT_EQ(::write(master, "\x1b", 1), 1);  // Esc: the log-in runs and fails
    EXPECT_TRUE(ReadTerminalUntil(master, seen, "KelLogErr")) << seen;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        ::kill(pid, SIGKILL);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    std::string stdoutText;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        stdoutText.append(buf, size_t(n));
    ::close(out[0]);
    ::close(master);
    EXPECT_EQ(stdoutText.find("DATABASE LOGIN"), std::string::npos) << stdoutText;
}

// Keys typed into the log-in screen on a terminal (user name, password and data source
// missing): a full field takes no further key and a character code page 437 lacks is no
// key; each refused key beeps, and nothing of it reaches the field or the server.
TEST_F(TestProgram, TheLogInScreenRefusesKeysThatDoNotFit)
{
    const std::string user(30, 'u'), password(30, 'p'), appPassword(30, 'a');
    const struct {
        const char* name;
        std::string keys;  // user name, password, data source, each ended by Enter
        std::string user, password;
        size_t bells;
    } cases[] = {
        // 31 characters of user name and 65 of password text (62 fit: 30 and 30 in brackets).
        {"full fields", user + "v\r" + password + "[" + appPassword + "]xyz\r" + "sales\r", user, password, 4},
        // a-umlaut is 0x84 in code page 437; the euro sign has no byte there.
        {"code page 437",
         "demo\r\xC3\xA4\xE2\x82\xAC\xE2\x82\xAC"
         "b\rsales\r",
         "demo",
         "\x84"
         "b",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> env = Settings();
        for (const char* unset : {"KELUSER", "KELPASSWD", "KELCS"})
            env.erase(unset);
        const size_t loginsBefore = server_->Seen().logins.size();
        PtyChild child;
        ASSERT_TRUE(child.Start(TEST_PROGRAM_PATH, {}, dir_, env));
        ASSERT_TRUE(child.ReadUntil("DATABASE LOGIN")) << child.seen;
        // Enter in the node address and the port fields ends the read.
        const std::string keys = c.keys + "\r\r";
        child.Keys(keys);
        ASSERT_TRUE(child.ReadUntil("Press any key to continue...")) << child.seen;
        child.Keys("x");
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(size_t(std::count(child.seen.begin(), child.seen.end(), '\a')), c.bells);
        const kelsrv::Observations seen = server_->Seen();
        ASSERT_EQ(seen.logins.size(), loginsBefore + 1);
        EXPECT_EQ(seen.logins.back().userName, c.user);
        EXPECT_EQ(kelsrv::ApplyPasswordMask(seen.logins.back().maskedPassword), c.password);
        EXPECT_EQ(seen.logins.back().dataSource, "sales");
    }
}

// Ctrl-C at the prompt, SIGTERM and SIGHUP each end the program as __QUIT does: MAIN goes
// no further, the EXIT procedure logs out, and the terminal has its modes back. SIGTERM and
// SIGHUP then end it with the status a shell gives a program that a signal ended (128 + n).
TEST_F(TestProgram, AStopAtThePromptLogsOutAndGivesTheTerminalBack)
{
    for (const TerminalStop& c : kTerminalStops) {
        SCOPED_TRACE(c.name);
        const size_t logoutsBefore = server_->Seen().logoutClientIds.size();
        PtyChild child;
        ASSERT_TRUE(child.Start(TEST_PROGRAM_PATH, {}, dir_, Settings()));
        const termios before = child.modes;  // read before the program could make it raw
        termios during{}, after{};
        ASSERT_TRUE(child.ReadUntil("Press any key to continue...")) << child.seen;
        ASSERT_EQ(::tcgetattr(child.slave, &during), 0);
        EXPECT_FALSE(SameModes(before, during)) << "the console reads keys in raw mode";
        if (c.signal == 0)
            ASSERT_EQ(::write(child.master, "\x03", 1), 1);
        else
            ASSERT_EQ(::kill(child.pid, c.signal), 0);
        EXPECT_EQ(child.Wait(), c.exitCode);
        ASSERT_EQ(::tcgetattr(child.slave, &after), 0);
        EXPECT_TRUE(SameModes(before, after));
        EXPECT_EQ(child.seen.find("Disconnecting from Kelvaran"), std::string::npos) << child.seen;
        const kelsrv::Observations seen = server_->Seen();
        ASSERT_EQ(seen.logoutClientIds.size(), logoutsBefore + 1);
        EXPECT_EQ(seen.logoutClientIds.back(), 0xFFFF);
    }
}

// A stop while the log-in waits for the server's answer takes effect after the exchange:
// the log-in completes, MAIN does not run, and the EXIT procedure logs out.
TEST_F(TestProgram, AStopDuringTheLogInComesAfterItsAnswer)
{
    kelsrv::ServerConfig config;
    config.fault = kelsrv::Fault::FirstByteAlone;  // the answer's first byte, a pause, the rest
    config.faultCode = kel::REQ_LOGIN;
    config.firstByteDelayMs = 1500;
    ASSERT_NO_FATAL_FAILURE(StartServer(std::move(config)));

    PtyChild child;
    ASSERT_TRUE(child.Start(TEST_PROGRAM_PATH, {}, dir_, Settings()));
    for (int i = 0; i < 1000 && server_->Seen().logins.empty(); ++i)
        ::usleep(10000);
    ASSERT_EQ(server_->Seen().logins.size(), 1u);
    ASSERT_EQ(::kill(child.pid, SIGINT), 0);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.seen.find("Connected to Kelvaran server"), std::string::npos) << child.seen;
    EXPECT_EQ(server_->Seen().logoutClientIds, std::vector<uint16_t>{0xFFFF});
}

}  // namespace
