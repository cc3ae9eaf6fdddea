// The client's log-in, log-out and tear-down against the stand-in server on 127.0.0.1,
// through the language-level functions.
#include "client/exchange/exec_cmd.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "client/startup/client_module.h"
#include "client/timer/timer.h"
#include "client/transport/net.h"
#include "platform/runtime/error.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/set.h"
#include "platform/win32/module.h"
#include "server/server.h"
#include "tests/win32/watchdog.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using kel::Session;

// Gives the port as upper-case hexadecimal digits with no prefix or padding, the form KELLOGIN
// takes: port 6600 becomes "19C8". Eight bytes hold the four digits a 16-bit port can need plus
// the terminator.
std::string HexPort(uint16_t port)
{
    char text[8];
    std::snprintf(text, sizeof text, "%X", port);
    return text;
}

// A name with no registered function fails the test with that name and yields a nil item rather
// than calling through a null function.
rt::Item Call(const char* name, std::vector<rt::Item> args = {})
{
    rt::Function fn = rt::findFunction(name);
    EXPECT_NE(fn, nullptr) << name;
    return fn ? rt::call(fn, args) : rt::Item();
}

// Only the client module is registered here, so these tests reach the log-in and session functions
// and no table drivers.
class SessionE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::resetModules();
        rt::registerModule(kel::ClientModule());
        Session() = kel::SessionState{};
        // Taken before KELPREINIT and KELINITIAL run, so a later comparison expects KELCLEAN to
        // release everything those two allocate.
        baseline_ = rt::liveBlocks();
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e);
            return rt::kAnswerBreak;
        });
        Call("KELPREINIT");
        Call("KELINITIAL");
    }
    // The server goes first, then the timer and the networking. The tick mutex is closed before
    // the session state is replaced, because replacing it would drop the handle without closing
    // it.
    void TearDown() override
    {
        server_.reset();
        kel::TimerStop();
        kel::NetClose();
        kel::NetCleanup();
        w32::CloseHandle(Session().timer.tickMutex);  // lives as long as the process otherwise
        Session() = kel::SessionState{};
        rt::setErrorHandler({});
        rt::resetSets();
        rt::resetModules();
    }
    kelsrv::Server& StartServer(kelsrv::ServerConfig config = {})
    {
        // Port 0 lets the server pick a free port; Port() reads back the one it took.
        config.port = 0;
        server_ = std::make_unique<kelsrv::Server>(std::move(config));
        std::string error;
        // EXPECT rather than ASSERT because this returns a reference: a failed start is reported
        // and the test goes on.
        EXPECT_TRUE(server_->Start(error)) << error;
        return *server_;
    }
    // A port of 0 means the running server's port. Any other port is used as given, which lets a
    // test aim at a port where nothing listens.
    int Login(const std::string& user = "ANNA", const std::string& password = "pw", uint16_t port = 0)
    {
        rt::Item r = Call("KELLOGIN", {rt::Item::text(""), rt::Item::text("127.0.0.1"),
                                       rt::Item::text(HexPort(port ? port : server_->Port())), rt::Item::text(user),
                                       rt::Item::text(password), rt::Item::text("DS")});
        EXPECT_TRUE(r.isNumeric());
        return int(r.asLong());
    }
    std::unique_ptr<kelsrv::Server> server_;
    std::vector<rt::ErrorObject> errors_;
    long baseline_ = 0;
    Watchdog watchdog_{std::chrono::seconds(60)};
};

TEST_F(SessionE2E, LoginResultsAgainstTheServer)
{
    // `result` is what KELLOGIN returns, and `keptText` the refusal text the session must keep
    // afterwards (null: none checked).
    struct Case {
        const char* name;
        kelsrv::ServerConfig config;
        std::string user;
        int result;
        const char* keptText;
    };
    // Builds a configuration from the defaults with one change applied, so each case names only
    // what differs.
    auto with = [](auto change) {
        kelsrv::ServerConfig c;
        change(c);
        return c;
    };
    // A server version of 4.3.2 gives 6 even when the hello would also be refused. Hello refusals
    // 6, 75, 76, 500 and 9 give 17, 18, 21, 22 and 5. Log-in refusals 20 and 8 both give 20 and
    // keep their text, and 3 gives 5. A user name of 31 characters gives 4, while 30 is accepted.
    const std::vector<Case> cases = {
        {"accepted, plain", {}, "ANNA", 0, nullptr},
        {"accepted, scrambled", with([](auto& c) { c.scrambleSeed = 0xC0FFEE; }), "ANNA", 0, nullptr},
        {"version 4.3.2", with([](auto& c) {
             c.version = {4, 3, 2, 0};
         }),
         "ANNA", 6, nullptr},
        {"version 4.3.2 with a refusal", with([](auto& c) {
             c.version = {4, 3, 2, 0};
             c.helloRefusal = 75;
         }),
         "ANNA", 6, nullptr},
        {"hello refused 6", with([](auto& c) { c.helloRefusal = 6; }), "ANNA", 17, nullptr},
        {"hello refused 75", with([](auto& c) { c.helloRefusal = 75; }), "ANNA", 18, nullptr},
        {"hello refused 76", with([](auto& c) { c.helloRefusal = 76; }), "ANNA", 21, nullptr},
        {"hello refused 500", with([](auto& c) {
             c.helloRefusal = 500;
             c.helloRefusalText = "licence expired";
         }),
         "ANNA", 22, "licence expired"},
        {"hello refused 9", with([](auto& c) { c.helloRefusal = 9; }), "ANNA", 5, nullptr},
        {"log-in refused 20", with([](auto& c) {
             c.loginRefusal = 20;
             c.loginErrorNumber = 1017;
             c.loginErrorText = "bad password";
         }),
         "ANNA", 20, "bad password"},
        {"log-in refused 8, scrambled", with([](auto& c) {
             c.scrambleSeed = 77;
             c.loginRefusal = 8;
             c.loginErrorText = "locked";
         }),
         "ANNA", 20, "locked"},
        {"log-in refused 3", with([](auto& c) { c.loginRefusal = 3; }), "ANNA", 5, nullptr},
        {"user of 31 characters", {}, std::string(31, 'U'), 4, nullptr},
        {"user of 30 characters", {}, std::string(30, 'U'), 0, nullptr},
    };
    // Each case starts its own server and drops it at the end of the loop body, so every case sees
    // only its own hellos, log-ins and log-outs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& server = StartServer(c.config);
        EXPECT_EQ(Login(c.user), c.result);
        EXPECT_TRUE(errors_.empty());
        const auto seen = server.Seen();
        // Result 4 is decided before anything is sent, so no hello reaches the server; every other
        // case sends exactly one.
        EXPECT_EQ(seen.hellos.size(), c.result == 4 ? 0u : 1u);
        if (c.result == 0) {
            EXPECT_EQ(Session().connected, 1);
            ASSERT_EQ(seen.logins.size(), 1u);
            EXPECT_EQ(seen.logins[0].userName, c.user);
            // The server sees the password masked; applying the mask to what it saw gives back
            // "pw".
            EXPECT_EQ(kelsrv::ApplyPasswordMask(seen.logins[0].maskedPassword), "pw");
            EXPECT_EQ(seen.logins[0].dataSource, "DS");
            kel::Disconnect(false);
            // The log-out of a session that logged in carries client id 0xFFFF.
            EXPECT_EQ(server.Seen().logoutClientIds, std::vector<uint16_t>{0xFFFF});
        } else {
            // A refused log-in leaves no connection, no client id and no open socket behind it.
            EXPECT_EQ(Session().connected, 0);
            EXPECT_EQ(Session().clientId, kel::kNoClient);
            EXPECT_EQ(Session().transport.serverSocket, w32::INVALID_SOCKET);
        }
        if (c.keptText) {
            EXPECT_STREQ(Session().loginErrorText.get(), c.keptText);
        }
        server_.reset();
    }
}

// Registered below as the export _InternalTApiGetSockAddr. It fills all `size` bytes with 0xAB,
// sets the first to 0x01 and returns 1, so the server's copy can be compared byte for byte.
int FillAddressBlock(void* block, int size)
{
    std::memset(block, 0xAB, size_t(size));
    static_cast<uint8_t*>(block)[0] = 0x01;
    return 1;
}

TEST_F(SessionE2E, HelloCarriesTheAddressBlockOfALoadedNetworkLibrary)
{
    // The module must be registered before the log-in, which is when the hello's address block is
    // read. It is cleared before the ASSERT, so a failing result still leaves no module for later
    // tests.
    w32::RegisterModule("wirelib.dll",
                        {{"_InternalTApiGetSockAddr", reinterpret_cast<w32::FARPROC>(FillAddressBlock)}});
    auto& server = StartServer();
    const int result = Login();
    w32::ClearModules();
    ASSERT_EQ(result, 0);
    const auto seen = server.Seen();
    ASSERT_EQ(seen.hellos.size(), 1u);
    kel::AddressBlock expected;
    expected.fill(0xAB);
    expected[0] = 0x01;
    EXPECT_EQ(seen.hellos[0].addressBlock, expected);
    EXPECT_EQ(kelsrv::ApplyPasswordMask(seen.hellos[0].maskedPassword), "pw");
}

TEST_F(SessionE2E, NothingListeningGivesThree)
{
    // A server is started and stopped only to learn a port on which nothing now listens.
    StartServer();
    const uint16_t port = server_->Port();
    server_.reset();
    EXPECT_EQ(Login("ANNA", "pw", port), 3);
    EXPECT_EQ(Session().transport.serverSocket, w32::INVALID_SOCKET);
}

TEST_F(SessionE2E, PortTextThatIsNotHexadecimalIsABadAddress)
{
    auto& server = StartServer();
    const std::string port = HexPort(server.Port());
    // Leading or trailing spaces, a "0x" prefix, a sign or an "h" suffix each give 3. None of them
    // sends a hello or raises an error.
    for (const std::string& text : std::vector<std::string>{" " + port, port + " ", "0x" + port, "-1", "19C8h"}) {
        SCOPED_TRACE(text);
        rt::Item r = Call("KELLOGIN", {rt::Item::text(""), rt::Item::text("127.0.0.1"), rt::Item::text(text),
                                       rt::Item::text("ANNA"), rt::Item::text("pw"), rt::Item::text("DS")});
        EXPECT_EQ(r.asLong(), 3);
    }
    EXPECT_TRUE(server.Seen().hellos.empty());
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SessionE2E, WrongParameterCountRaisesAndReturnsNil)
{
    // One parameter where KELLOGIN takes six.
    rt::Item r = Call("KELLOGIN", {rt::Item::text("a")});
    EXPECT_TRUE(r.isNil());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subsystem, "KEL");
    EXPECT_EQ(errors_[0].subCode, 1251);
    EXPECT_EQ(errors_[0].description, "Invalid parameters ");
    EXPECT_EQ(errors_[0].operation, "KelLogin");
}

// A second log-in while connected first logs the session out, then sends a hello with client id
// 0xFFFF.
TEST_F(SessionE2E, LoginWhileConnectedLogsOutFirstWithClientIdFFFF)
{
    auto& server = StartServer();
    ASSERT_EQ(Login(), 0);
    const uint16_t firstId = Session().clientId;
    EXPECT_NE(firstId, kel::kNoClient);
    ASSERT_EQ(Login(), 0);
    const auto seen = server.Seen();
    EXPECT_EQ(seen.logoutClientIds, std::vector<uint16_t>{0xFFFF});
    ASSERT_EQ(seen.hellos.size(), 2u);
    EXPECT_EQ(seen.hellos[1].clientId, 0xFFFF);
}

TEST_F(SessionE2E, DisconnectEndsTheProcessNetworking)
{
    auto& server = StartServer();
    ASSERT_EQ(Login(), 0);
    // After KELDISCONN a log-in gives 3 and sends no new hello; the process's networking is ended,
    // not just the session.
    Call("KELDISCONN");
    EXPECT_EQ(Session().connected, 0);
    EXPECT_EQ(server.Seen().logoutClientIds, std::vector<uint16_t>{0xFFFF});
    EXPECT_EQ(Login(), 3);
    EXPECT_EQ(server.Seen().hellos.size(), 1u);
    EXPECT_EQ(Session().transport.serverSocket, w32::INVALID_SOCKET);
    Call("KELDISCONN");  // again, without a connection: nothing is sent, nothing raised
    EXPECT_EQ(server.Seen().logoutClientIds.size(), 1u);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SessionE2E, ServerGoneMakesTheNextRequestRaiseConnectionLost)
{
    StartServer({});
    ASSERT_EQ(Login(), 0);
    // With the server stopped, the next exchange fails while either sending or receiving. Which
    // one depends on timing, hence the two descriptions accepted below.
    server_->Stop();
    kel::SetDeletedMode(1);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subsystem, "NET");
    EXPECT_EQ(errors_[0].subCode, 1301);
    EXPECT_TRUE(errors_[0].description == "Network connection lost  (Send) " ||
                errors_[0].description == "Network connection lost  (Receive) ")
        << errors_[0].description;
    EXPECT_EQ(errors_[0].operation, "ExecCmd");
    EXPECT_EQ(Session().connected, 0);
    EXPECT_EQ(Session().transport.serverSocket, w32::INVALID_SOCKET);
    EXPECT_EQ(Session().serverDeletedMode, 0);  // not told: the exchange failed

    // Once the connection is lost, a request raises 1302 with no operation, because it never
    // reaches an exchange.
    kel::SetDeletedMode(0);
    ASSERT_EQ(errors_.size(), 2u);
    EXPECT_EQ(errors_[1].subCode, 1302);
    EXPECT_EQ(errors_[1].description, "Not connected to Kelvaran ");
    EXPECT_EQ(errors_[1].operation, "");
}

// KELINITIAL after a log-in and KELCLEAN while connected log out first and free the
// buffers: later requests answer 1302, a new log-in works, nothing leaks.
TEST_F(SessionE2E, ResetOrCleanWhileConnected)
{
    // The end of each pass repeats the needed parts of TearDown and SetUp, so the second function
    // starts from a fresh, initialised session.
    for (const char* fn : {"KELINITIAL", "KELCLEAN"}) {
        SCOPED_TRACE(fn);
        auto& server = StartServer();
        ASSERT_EQ(Login(), 0);
        Call(fn);
        EXPECT_EQ(Session().connected, 0);
        EXPECT_EQ(Session().comm.sendBuf.get(), nullptr);
        EXPECT_EQ(server.Seen().logoutClientIds, std::vector<uint16_t>{0xFFFF});
        // Both return kNotConnected rather than raising; the check further down that errors_ is
        // still empty covers this.
        EXPECT_EQ(kel::ExecCmd(kel::REQ_REC_COUNT, -1, 16), kel::kNotConnected);
        EXPECT_EQ(kel::Logout(), kel::kNotConnected);
        // A kept log-in error text is the one block allowed to outlive the reset.
        EXPECT_EQ(rt::liveBlocks(), baseline_ + (Session().loginErrorText ? 1 : 0));
        ASSERT_EQ(Login(), 0);
        // The new log-in allocates the communication buffers again, at a capacity of 8192.
        EXPECT_EQ(Session().comm.commCapacity, 8192);
        Call("KELDISCONN");
        Call("KELCLEAN");
        EXPECT_EQ(rt::liveBlocks(), baseline_);
        EXPECT_TRUE(errors_.empty());
        server_.reset();
        // Rebuilds the state SetUp made: the timer is stopped and its mutex closed before the
        // session is replaced, then the client is initialised again.
        kel::TimerStop();
        w32::CloseHandle(Session().timer.tickMutex);
        Session() = kel::SessionState{};
        Call("KELPREINIT");
        Call("KELINITIAL");
    }
}

}  // namespace
