// The start-up module with probes in place of the log-in functions: the order of
// KELSYS$, where the settings come from, which log-in runs, the exit flag, the
// version functions and the small procedures.
#include "startup_fixture.h"

#include "client/session/session_state.h"
#include "client/startup/login_values.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/console/screen.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/extend.h"
#include "tests/runtime/console_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

using startup_test::Calls;
using startup_test::LastArgs;
using startup_test::Record;

namespace {

// Value the KELISWCNS probe returns, so each test chooses whether start-up sees a console; SetUp
// puts it back to false.
bool g_console = false;
// Result the KELLOGIN probe returns; 0 brings no KELLOGERR call, while 3 makes start-up call
// KELLOGERR with 3 as its one parameter.
int g_loginResult = 0;
// Result of the KELGENLOGIN probe; SetUp sets it to 0 before each test.
int g_genLoginResult = 0;
// Row 24 of the screen as it stood inside KELLOGIN, kept because every row is blank again by the
// time KELAUTOLOGIN returns.
std::string g_bannerAtLogin;

void ProbePreInit()
{
    Record("KELPREINIT");
    kel::ClientLockInit();
}
// Pushes its entry without Record, so LastArgs keeps the previous probe's parameters; the entry's
// text tells whether both client drivers were already registered when it ran.
void ProbeInitial()
{
    bool both = rt::db::findDriver("KELNTX") && rt::db::findDriver("KELCDX");
    Calls().push_back(both ? "KELINITIAL after both drivers" : "KELINITIAL");
}
void ProbeIsConsole()
{
    Record("KELISWCNS");
    rt::retLogical(g_console);
}
void ProbeLogin()
{
    Record("KELLOGIN");
    g_bannerAtLogin = rt::screenText(24);
    rt::retInt(g_loginResult);
}
void ProbeGenLogin()
{
    Record("KELGENLOGIN");
    rt::retInt(g_genLoginResult);
}
void ProbeLogErr() { Record("KELLOGERR"); }
void ProbeDisconnect() { Record("KELDISCONN"); }
void ProbeClean() { Record("KELCLEAN"); }

// Registered as the program's own module ahead of the runtime's and library's modules, so start-up
// reaches these probes in place of the library functions of the same names.
const rt::Symbol kProbes[] = {
    {"KELPREINIT", rt::kScopePublic, ProbePreInit},    {"KELINITIAL", rt::kScopePublic, ProbeInitial},
    {"KELISWCNS", rt::kScopePublic, ProbeIsConsole},   {"KELLOGIN", rt::kScopePublic, ProbeLogin},
    {"KELGENLOGIN", rt::kScopePublic, ProbeGenLogin},  {"KELLOGERR", rt::kScopePublic, ProbeLogErr},
    {"KELDISCONN", rt::kScopePublic, ProbeDisconnect}, {"KELCLEAN", rt::kScopePublic, ProbeClean},
};

// Calls a function by name as the program would; with no arguments given it passes none at all.
rt::Item Fn(const char* name, std::vector<rt::Item> args = {}) { return rt::callByName(name, args); }

class Startup : public PipeConsole {
protected:
    // RegisterProgram resets the modules and clears Calls and LastArgs, so it runs before the
    // probe globals are reset; KELINIFILE then points at a file in a per-process directory that is
    // never written, so no profile is read unless a test calls Profile.
    void SetUp() override
    {
        PipeConsole::SetUp();
        startup_test::ClearKelEnvironment();
        startup_test::RegisterProgram(kProbes);
        g_console = false;
        g_loginResult = 0;
        g_genLoginResult = 0;
        g_bannerAtLogin.clear();
        // The flag starts at 1, which the first KELEXITFUN call of the exit-flag test reports as
        // the flag as it was.
        kel::Session().exitFlag = 1;
        kel::ClientLockInit();
        dir_ = std::filesystem::temp_directory_path() / ("kel-startup-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        setenv("KELINIFILE", (dir_ / "none.ini").c_str(), 1);
    }
    void TearDown() override
    {
        startup_test::ClearKelEnvironment();
        std::filesystem::remove_all(dir_);
        PipeConsole::TearDown();
    }
    // Writes the text to kel.ini in the test's directory and makes it the profile start-up reads;
    // a later call overwrites the file.
    void Profile(const std::string& text)
    {
        std::ofstream(dir_ / "kel.ini") << text;
        setenv("KELINIFILE", (dir_ / "kel.ini").c_str(), 1);
    }
    // Sets each variable, replacing any value already there; it never unsets, so a case that must
    // start empty clears the environment first.
    static void Env(const std::map<std::string, std::string>& env)
    {
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
    }
    // Node, user, password and data source, enough for KELLOGIN without a console; net address and
    // socket stay unset, which the arguments show as an empty text and 19C8.
    static void Complete()
    {
        Env({{"KELNODEADDR", "10.0.0.5"}, {"KELUSER", "u"}, {"KELPASSWD", "p"}, {"KELCS", "ds"}});
    }

    std::filesystem::path dir_;
};

TEST_F(Startup, VersionAndFlagFunctions)
{
    // KELCLTVPTH's 32 is absent from VersionText, which joins only the first four numbers with
    // dots.
    const std::pair<const char*, int> numbers[] = {
        {"KELCLTVMAJ", 4}, {"KELCLTVMIN", 3}, {"KELCLTVSUB", 3}, {"KELCLTVBFX", 1}, {"KELCLTVPTH", 32}};
    for (const auto& [name, value] : numbers)
        EXPECT_EQ(Fn(name).asLong(), value) << name;
    for (const char* name : {"KELTRMMODE", "KELNOALOG"}) {
        rt::Item v = Fn(name);
        EXPECT_TRUE(v.isLogical() && !v.asLogical()) << name;
    }
    EXPECT_EQ(kel::VersionText(), "4.3.3.1");
    for (const char* hook : {"_RTAPPINIT", "_RTAPPEND", "TRMNIC2", "KELINI", "KELNTX", "TRMNIC", "TRMNICHB"})
        EXPECT_TRUE(Fn(hook).isNil()) << hook;
}

// Each KELEXITFUN returns the flag as it was before the call and sets it only from a logical:
// false after SetUp's 1 gives true, then a text and no argument both leave it false. KELSTOP
// follows the flag, while KELSTOP2 disconnects and cleans even with the flag off.
TEST_F(Startup, ExitFlagDecidesWhetherKelStopDisconnects)
{
    EXPECT_TRUE(Fn("KELEXITFUN", {rt::Item::logical(false)}).asLogical()) << "the flag as it was";
    kel::KELSTOP();
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(Fn("KELEXITFUN", {rt::Item::text("x")}).asLogical());
    EXPECT_FALSE(Fn("KELEXITFUN").asLogical()) << "a parameter of another type leaves the flag";
    Fn("KELSTOP2");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KELDISCONN", "KELCLEAN"}));
    Calls().clear();
    EXPECT_FALSE(Fn("KELEXITFUN", {rt::Item::logical(true)}).asLogical());
    kel::KELSTOP();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KELDISCONN", "KELCLEAN"}));
}

TEST_F(Startup, KelSysRegistersTheDriversBeforeResettingAndLogsIn)
{
    Complete();
    // KELPREINIT runs first, both drivers are registered before KELINITIAL, and only then does the
    // console check pick KELLOGIN.
    kel::KELSYS();
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"KELPREINIT", "KELINITIAL after both drivers", "KELISWCNS", "KELLOGIN"}));
    // Parameters in KELLOGIN's order: net address (unset, so empty), node, port as hex text (19C8
    // with no KELSOCKET), user, password, data source.
    EXPECT_EQ(LastArgs(), (std::vector<std::string>{"", "10.0.0.5", "19C8", "u", "p", "ds"}));
    EXPECT_EQ(rt::screenText(24), std::string(80, ' ')) << "nothing is written without a console";
}

TEST_F(Startup, EnvironmentWinsUnlessBlankAndTheConnectionNameSelectsProfileEntries)
{
    // Unprefixed entries apply without a connection name; entries prefixed with prod: apply only
    // when KELCONN is prod.
    const std::string profile =
        "KELNETADDR=net1\nKELNODEADDR=node1\nKELSOCKET=1A2B\nKELUSER=user1\nKELPASSWD=pw1\nKELCS=cs1\n"
        "prod:KELNODEADDR=node2\nprod:KELUSER=user2\nprod:KELPASSWD=pw2\n";
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;  // net, node, port, user, password, data source
    } cases[] = {
        {"environment wins",
         {{"KELNODEADDR", "e-node"}, {"KELUSER", "e-user"}, {"KELSOCKET", "0ABC"}},
         {"net1", "e-node", "0ABC", "e-user", "pw1", "cs1"}},
        {"blanks count as unset",
         {{"KELNODEADDR", "   "}, {"KELUSER", " "}, {"KELCS", "  "}},
         {"net1", "node1", "1A2B", "user1", "pw1", "cs1"}},
        {"KELCONN selects its entries", {{"KELCONN", "prod"}}, {"", "node2", "19C8", "user2", "pw2", ""}},
        {"blank KELCONN is no connection name", {{"KELCONN", "  "}}, {"net1", "node1", "1A2B", "user1", "pw1", "cs1"}},
    };
    // With KELCONN=prod only the prod: entries are used: values they lack fall back to the empty
    // net address, the 19C8 port and an empty data source, not to the unprefixed entries.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Env only adds variables, so the previous case's ones are cleared here before the profile
        // is rewritten.
        startup_test::ClearKelEnvironment();
        Profile(profile);
        Env(c.env);
        Calls().clear();
        Fn("KELAUTOLOGIN");
        ASSERT_EQ(Calls(), (std::vector<std::string>{"KELISWCNS", "KELLOGIN"}));
        EXPECT_EQ(LastArgs(), c.args);
    }
}

// Without a console, any one of user, password or node address missing is enough to take
// KELGENLOGIN instead of KELLOGIN.
TEST_F(Startup, WithoutConsoleMissingValuesTakeTheNamedConnectionLogIn)
{
    for (const char* missing : {"KELUSER", "KELPASSWD", "KELNODEADDR"}) {
        SCOPED_TRACE(missing);
        Complete();
        unsetenv(missing);
        g_genLoginResult = -1;  // start without a connection: no message, no quit
        Calls().clear();
        Fn("KELAUTOLOGIN");
        EXPECT_EQ(Calls(), (std::vector<std::string>{"KELISWCNS", "KELGENLOGIN"}));
    }
}

// A non-zero log-in result on a console leads to KELLOGERR; the banner stood on row 24 during
// KELLOGIN, and afterwards every row is blank, including the text written at row 3 before the
// call.
TEST_F(Startup, ConsoleShowsTheBannerDuringTheLogInAndRaisesAFailure)
{
    Complete();
    g_console = true;
    g_loginResult = 3;
    rt::devPos(3, 3);
    rt::devOut("old text");
    Fn("KELAUTOLOGIN");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KELISWCNS", "KELLOGIN", "KELLOGERR"}));
    EXPECT_EQ(LastArgs(), (std::vector<std::string>{"3"})) << "one parameter: raised as an error";
    std::string banner = "       KELVARAN CLIENT ver. 4.3.3.1";
    banner.resize(80, ' ');
    EXPECT_EQ(g_bannerAtLogin, banner);
    for (int r = 0; r < rt::kScreenRows; ++r)
        EXPECT_EQ(rt::screenText(r), std::string(80, ' ')) << "row " << r;
}

TEST_F(Startup, SmallProcedures)
{
    // 182 ticks give 10 seconds and 91 give 5, so the conversion divides by 18.2.
    EXPECT_DOUBLE_EQ(Fn("RTTICK2SEC", {rt::Item::integer(182)}).asDouble(), 10.0);
    EXPECT_DOUBLE_EQ(Fn("RTTICK2SEC", {rt::Item::integer(91)}).asDouble(), 5.0);
    // ORA_SELECT reports the selected work area's number, here 3.
    ASSERT_TRUE(rt::db::selectArea(3));
    EXPECT_EQ(Fn("ORA_SELECT").asLong(), 3);
    // DATESTUB returns a date whose day number matches DATE's.
    rt::Item today = Fn("DATESTUB");
    EXPECT_TRUE(today.isDate());
    EXPECT_EQ(today.julian(), Fn("DATE").julian());
}

}  // namespace
