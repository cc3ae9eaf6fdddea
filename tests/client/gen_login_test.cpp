/*
 * Tests the log-in flow, called as a runtime function, against a registry file of named
 * connections, a fake connection editor whose runs can be scripted, and an in-process test server
 * that records each hello it sees. Each test writes the root key's flags and one or more
 * connection keys, scripts what the editor exits with and stores, then checks the number the flow
 * returns, the message boxes written to standard error, how often the editor ran and whether the
 * session is left connected. Table-driven tests build a fresh ScratchDir, RegistryFile and
 * FakeEditor per row so no row sees another's registry or editor runs. TearDown disconnects a
 * session still connected before stopping the server.
 */
#include "client/config/connection_editor.h"
#include "client/config/named_connection.h"
#include "client/config/registry_text.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "config_fixture.h"
#include "dead_stack.h"
#include "platform/runtime/extend.h"
#include "server/server.h"
#include "tests/support/peer.h"
#include "tests/support/process.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace kel::test {
namespace {

const char* const kBoxCaption = "Kelvaran login error: ";

// Uppercase hexadecimal without a prefix, the form the KELSOCKET value is read in; port 255 gives
// "FF", and eight bytes hold any 16-bit port with its terminator.
std::string Hex(uint16_t port)
{
    char text[8];
    std::snprintf(text, sizeof text, "%X", port);
    return text;
}

// Registry text for the connections root key, a section header line followed by the given
// name=value lines.
std::string RootKey(const std::string& values) { return "[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections]\n" + values; }

std::string ConnectionKey(const std::string& name, const std::string& values)
{
    return "[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\" + name + "]\n" + values;
}

// Reads a whole file as bytes, here the error.log the error handler writes, so its contents can be
// searched.
std::string FileText(const std::string& path)
{
    std::ostringstream out;
    out << std::ifstream(path, std::ios::binary).rdbuf();
    return out.str();
}

class GenLoginTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Disconnect comes before Stop so the client leaves while its server is still there to
        // answer.
        if (Session().connected)
            Disconnect(false);
        if (server_)
            server_->Stop();
    }

    // Starts the server; false when the port is taken.
    bool StartServer(kelsrv::ServerConfig config = {}, uint16_t port = 0)
    {
        // A nonzero port lets a test listen where the flow looks by default.
        config.port = port;
        server_ = std::make_unique<kelsrv::Server>(std::move(config));
        std::string error;
        return server_->Start(error);
    }

    // Values of a complete connection to the running server.
    std::string Complete(const std::string& user, const std::string& password) const
    {
        return Complete(server_->Port(), user, password);
    }

    // Static so tests can point a connection at a server the fixture does not own, such as a
    // separate process.
    static std::string Complete(uint16_t port, const std::string& user, const std::string& password)
    {
        return "KELNODEADDR=127.0.0.1\nKELSOCKET=" + Hex(port) + "\nKELPROTO=TCP/IP\nKELUSER=" + user +
               "\nKELPASSWD=" + password + "\n";
    }

    // One name per hello the server received, in order; an attempt that fails before its hello
    // adds nothing.
    std::vector<std::string> LoggedInUsers() const
    {
        std::vector<std::string> users;
        for (const auto& hello : server_->Seen().hellos)
            users.push_back(hello.userName);
        return users;
    }

    // The flow's number is read as an int: 0 is a log-in in these tests, while 15, 16 and -1 are
    // the other outcomes they expect.
    int Flow()
    {
        const rt::Item result = rt::call(KELGENLOGIN);
        EXPECT_TRUE(result.isNumeric());
        return static_cast<int>(result.asLong());
    }

    ScratchDir dir_;
    RegistryFile registry_{dir_, ""};
    FakeEditor editor_{dir_};
    std::unique_ptr<kelsrv::Server> server_;
};

// Only the exact text "1" ends the flow at once with 0 and no editor; spaces, a leading zero, a
// word or an empty value all run the editor once and the flow returns 15.
TEST_F(GenLoginTest, StartWithoutConnectionCountsOnlyWhenExactlyOne)
{
    struct Case {
        std::string flag;
        int result;
        size_t editorRuns;
    } cases[] = {
        {"1", 0, 0}, {"1 ", 15, 1}, {" 1", 15, 1}, {"01", 15, 1}, {"yes", 15, 1}, {"", 15, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.flag + "'");
        ScratchDir dir;
        RegistryFile registry(dir, RootKey("StartWithoutConnection=" + c.flag + "\n"));
        FakeEditor editor(dir);
        EXPECT_EQ(Flow(), c.result);
        EXPECT_EQ(editor.Runs().size(), c.editorRuns);
        EXPECT_EQ(Session().connected, 0);
    }
}

TEST_F(GenLoginTest, EditorExitCodesEndTheFlow)
{
    struct Case {
        int exitCode;
        int result;
    } cases[] = {{2, 15}, {3, -1}, {4, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        ScratchDir dir;
        RegistryFile registry(dir, RootKey(""));
        FakeEditor editor(dir);
        // OnRun takes the run number, the exit code and optionally the registry text the editor
        // stores on that run.
        editor.OnRun(1, c.exitCode);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Flow(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(editor.Runs().size(), 1u);
        EXPECT_EQ(Session().connected, 0);
    }
}

TEST_F(GenLoginTest, MissingEditorFails)
{
    editor_.Remove();
    // An editor that cannot be started ends the flow with the same 16 as exit code 4.
    EXPECT_EQ(Flow(), 16);
    EXPECT_EQ(Session().connected, 0);
}

TEST_F(GenLoginTest, EditorConnectionIsUsedAndItsPasswordCleared)
{
    ASSERT_TRUE(StartServer());
    registry_.Replace(RootKey("DefaultConnectionName=\n"));
    editor_.OnRun(1, 0, RootKey("") + ConnectionKey("DoNotDelete", Complete("scott", "tiger")));

    EXPECT_EQ(Flow(), 0);
    EXPECT_EQ(Session().connected, 1);
    EXPECT_EQ(LoggedInUsers(), std::vector<std::string>{"scott"});
    EXPECT_EQ(editor_.Runs().size(), 1u);

    // The buffer starts non-empty so that reading back "" shows the stored password really was
    // overwritten.
    char password[81] = "x";
    EXPECT_EQ(ReadRegistryString(std::string(kConnectionsKey) + "DoNotDelete", "KELPASSWD", password, sizeof password),
              0);
    EXPECT_STREQ(password, "");
}

// An error inside the log-in (here the connection lost in the hello exchange) ends the
// program through the default handler before the flow returns: the editor's password
// is gone from the registry all the same. The dying flow is forked and the registry read
// afterwards, so the server runs as its own process: no thread of this one may hold a
// lock at the fork.
TEST_F(GenLoginTest, EditorPasswordIsClearedWhenAnErrorEndsTheProgram)
{
    // The server process closes the connection when the hello arrives, which raises the NET/1301
    // error inside the log-in.
    KelsrvProcess closing(KELSRV_PATH, {"--fault", "close", "--fault-code", std::to_string(kel::REQ_HELLO)});
    ASSERT_NE(closing.Port(), 0);
    editor_.OnRun(1, 0, RootKey("") + ConnectionKey("DoNotDelete", Complete(closing.Port(), "scott", "tiger")));

    // EXPECT_EXIT forks; with one thread no lock can be held in the child.
    ASSERT_EQ(ThreadCount(), 1);
    EXPECT_EXIT(
        {
            ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);  // the handler's error.log goes there
            rt::setErrorHandler({});
            Flow();
        },
        testing::ExitedWithCode(1), "NET/1301");
    // The registry is read in the parent after the child died, so the clearing happened before the
    // program ended.
    EXPECT_NE(registry_.Text().find("KELPASSWD=\n"), std::string::npos);
    EXPECT_EQ(registry_.Text().find("tiger"), std::string::npos);
}

// The named connection's password buffer lives on the stack: nothing of it may stay in
// the frames below the caller once the log-in has returned.
[[gnu::noinline]] int ConnectNamed(const std::string& name) { return ConnectByName(name); }

TEST_F(GenLoginTest, NamedConnectionLeavesNoPasswordOnTheStack)
{
    const char* secret = "a-password-of-forty-characters-0123456789";
    const std::string values = std::string("KELUSER=scott\nKELPASSWD=") + secret + "\n";
    // Two rows: no node address makes the connection incomplete (-1); an address on an unused port
    // makes the connect fail (3).
    for (const std::string& node :
         {std::string(), "KELNODEADDR=127.0.0.1\nKELSOCKET=" + Hex(peer::UnusedPort()) + "\n"}) {
        SCOPED_TRACE(node.empty() ? "incomplete" : "connect fails");
        registry_.Replace(ConnectionKey("Probe", node + values));
        EXPECT_EQ(ConnectNamed("Probe"), node.empty() ? -1 : 3);
        // Scans the stack region below the caller for the password text after the call has
        // returned.
        EXPECT_FALSE(clienttest::DeadStackHolds(secret));
    }
}

TEST_F(GenLoginTest, FailedAttemptsAreShownAndTheEditorRunsAgain)
{
    ASSERT_TRUE(StartServer());
    const std::string nowhere =
        "KELNODEADDR=127.0.0.1\nKELSOCKET=" + Hex(peer::UnusedPort()) + "\nKELUSER=scott\nKELPASSWD=tiger\n";
    // Exit code 7 with an incomplete connection shows no box, and exit code 1 on the third run
    // still lets the stored connection be used.
    editor_.OnRun(1, 7, ConnectionKey("DoNotDelete", "KELNODEADDR=127.0.0.1\nKELUSER=scott\n"));
    editor_.OnRun(2, 0, ConnectionKey("DoNotDelete", nowhere));
    editor_.OnRun(3, 1, ConnectionKey("DoNotDelete", Complete("scott", "tiger")));

    testing::internal::CaptureStderr();
    EXPECT_EQ(Flow(), 0);
    const std::string boxes = testing::internal::GetCapturedStderr();

    // Only the unreachable port of run 2 produced a box.
    EXPECT_EQ(boxes, std::string(kBoxCaption) + "Bad address?\n");  // none for the incomplete one
    EXPECT_EQ(editor_.Runs().size(), 3u);
    EXPECT_EQ(LoggedInUsers(), std::vector<std::string>{"scott"});
    EXPECT_NE(registry_.Text().find("KELPASSWD=\n"), std::string::npos);
    EXPECT_EQ(registry_.Text().find("tiger"), std::string::npos);
}

// An editor that ends without storing a complete connection is started again only while
// that has not happened three times in a row; a failed log-in in between starts the count
// again.
TEST_F(GenLoginTest, AnEditorThatStoresNoConnectionIsGivenUpAfterThreeTriesInARow)
{
    const std::string nowhere =
        "KELNODEADDR=127.0.0.1\nKELSOCKET=" + Hex(peer::UnusedPort()) + "\nKELUSER=scott\nKELPASSWD=tiger\n";
    // Run 1 stores nothing, run 2's failed log-in resets the count, and runs 3 to 5 store an empty
    // key: three in a row end the flow, so runs 6 and 7 never happen.
    editor_.OnRun(1, 0);
    editor_.OnRun(2, 0, ConnectionKey("DoNotDelete", nowhere));
    for (int run = 3; run <= 7; ++run)
        editor_.OnRun(run, 0, ConnectionKey("DoNotDelete", ""));

    testing::internal::CaptureStderr();
    EXPECT_EQ(Flow(), 16);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(kBoxCaption) + "Bad address?\n" + kBoxCaption +
                  "Kelconed.exe stored no connection 3 times in a row: giving up\n");
    EXPECT_EQ(editor_.Runs().size(), 5u);
    EXPECT_EQ(Session().connected, 0);
}

TEST_F(GenLoginTest, DefaultConnectionIsTriedFirst)
{
    ASSERT_TRUE(StartServer());
    // An 80-character default connection name still connects without the editor.
    const std::string longName(80, 'n');
    struct Case {
        const char* what;
        std::string name;
        std::string values;
        int result;
        size_t editorRuns;
    } cases[] = {
        {"complete", "Office", Complete("office", "pw"), 0, 0},
        {"an 80-character name", longName, Complete("office", "pw"), 0, 0},
        {"without a password", "Office", "KELNODEADDR=127.0.0.1\nKELUSER=office\n", 15, 1},
        {"without a node address", "Office", "KELUSER=office\nKELPASSWD=pw\n", 15, 1},
        {"a missing key", "Elsewhere", "", 15, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // For the missing key the default names "Elsewhere" while only an "Office" key exists, so
        // the editor runs.
        RegistryFile registry(dir, RootKey("DefaultConnectionName=" + c.name + "\n") +
                                       ConnectionKey(c.name == "Elsewhere" ? "Office" : c.name, c.values));
        FakeEditor editor(dir);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Flow(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(editor.Runs().size(), c.editorRuns);
        EXPECT_EQ(Session().connected, c.result == 0 ? 1 : 0);
        if (Session().connected)
            Disconnect(false);
    }
}

TEST_F(GenLoginTest, RefusedLogInIsShownWithoutThePassword)
{
    kelsrv::ServerConfig refusing;
    // The server refuses every log-in, so the default connection fails and the editor runs once
    // with the refusal shown.
    refusing.loginRefusal = 1;
    ASSERT_TRUE(StartServer(refusing));
    const std::string secret = "S3cretPw";
    registry_.Replace(RootKey("DefaultConnectionName=Office\n") + ConnectionKey("Office", Complete("office", secret)));

    testing::internal::CaptureStderr();
    EXPECT_EQ(Flow(), 15);
    const std::string boxes = testing::internal::GetCapturedStderr();

    EXPECT_EQ(boxes, std::string(kBoxCaption) + "Unable to login - Invalid user/password?\n");
    EXPECT_EQ(editor_.Runs().size(), 1u);
    // The refused password must not appear in the log the error handler writes.
    EXPECT_EQ(FileText("error.log").find(secret), std::string::npos);
}

TEST_F(GenLoginTest, PortTextThatIsNotHexadecimalIsABadAddress)
{
    ASSERT_TRUE(StartServer());
    // Lowercase hexadecimal is accepted; surrounding spaces, a 0x prefix or a non-hex letter make
    // a bad address.
    std::string lower = Hex(server_->Port());
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    struct Case {
        std::string socket;
        int result;
        std::string boxes;
    } cases[] = {
        {" " + Hex(server_->Port()), 15, std::string(kBoxCaption) + "Bad address?\n"},
        {Hex(server_->Port()) + " ", 15, std::string(kBoxCaption) + "Bad address?\n"},
        {"0x" + Hex(server_->Port()), 15, std::string(kBoxCaption) + "Bad address?\n"},
        {"G" + Hex(server_->Port()), 15, std::string(kBoxCaption) + "Bad address?\n"},
        {lower, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.socket + "'");
        ScratchDir dir;
        RegistryFile registry(dir, RootKey("DefaultConnectionName=Office\n") +
                                       ConnectionKey("Office", "KELNODEADDR=127.0.0.1\nKELSOCKET=" + c.socket +
                                                                   "\nKELUSER=office\nKELPASSWD=pw\n"));
        FakeEditor editor(dir);
        const size_t hellosBefore = server_->Seen().hellos.size();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Flow(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.boxes);
        // A bad address never reaches the server, so no hello is added.
        EXPECT_EQ(server_->Seen().hellos.size(), hellosBefore + (c.result == 0 ? 1 : 0));
        if (Session().connected)
            Disconnect(false);
    }
}

TEST_F(GenLoginTest, EmptySocketTakesThePortOfTheProtocol)
{
    struct Case {
        const char* proto;
        uint16_t port;
    } cases[] = {{"", 0x4546}, {"tcp/ip", 0x19C8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        if (!StartServer({}, c.port))
            GTEST_SKIP() << "port " << c.port << " is taken";
        registry_.Replace(RootKey("DefaultConnectionName=Office\n") +
                          ConnectionKey("Office", std::string("KELNODEADDR=127.0.0.1\nKELSOCKET=\nKELPROTO=") +
                                                      c.proto + "\nKELUSER=office\nKELPASSWD=pw\n"));
        EXPECT_EQ(Flow(), 0);
        EXPECT_EQ(LoggedInUsers(), std::vector<std::string>{"office"});
        // Disconnect and stop before the next row, whose StartServer replaces server_ on another
        // fixed port.
        Disconnect(false);
        server_->Stop();
    }
}

}  // namespace
}  // namespace kel::test
