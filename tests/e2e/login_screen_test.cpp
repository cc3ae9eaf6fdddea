// The log-in screen on a console attached to pipes: shown when a value is
// missing, filled through GET keys, and the log-in that follows against an
// in-process kelsrv. A probe KELLOGIN keeps the screen as it stands when the
// log-in starts, then hands over to the library's own KELLOGIN.
#include "tests/client/startup_fixture.h"
#include "tests/runtime/console_fixture.h"
#include "tests/win32/watchdog.h"

#include "client/login/connect_and_login.h"
#include "platform/runtime/console/screen.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/stdfuncs.h"
#include "server/server.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>

namespace {

using Screen = std::array<std::array<rt::Cell, rt::kScreenCols>, rt::kScreenRows>;

// Colour attributes: foreground in the low nibble, background in the high one.
constexpr rt::Attr kBrightCyanOnBlue = 0x1B;  // "BG+/B"
constexpr rt::Attr kBlueOnBlue = 0x11;        // "B/B"
constexpr rt::Attr kBlackOnWhite = 0x70;      // "N/W"

Screen g_screenAtLogin;
std::vector<std::string> g_loginArgs;
bool g_forwardLogin = false;

void ProbeConsole() { rt::retLogical(true); }

void ProbeLogin()
{
    for (int r = 0; r < rt::kScreenRows; ++r)
        for (int c = 0; c < rt::kScreenCols; ++c)
            g_screenAtLogin[r][c] = rt::screenCell(r, c);
    g_loginArgs.clear();
    for (int i = 1; i <= 6; ++i)
        g_loginArgs.push_back(rt::parText(i));
    if (!g_forwardLogin)
        return rt::retInt(0);
    std::vector<rt::Item> args;
    for (int i = 1; i <= 6; ++i)
        args.push_back(*rt::param(i));
    rt::ret(rt::call(kel::KELLOGIN, args));
}

const rt::Symbol kProbes[] = {{"KELISWCNS", rt::kScopePublic, ProbeConsole},
                              {"KELLOGIN", rt::kScopePublic, ProbeLogin}};

std::string Text(const Screen& s, int row, int col, int len)
{
    std::string t;
    for (int c = col; c < col + len; ++c)
        t += static_cast<char>(s[row][c].ch);
    return t;
}

class LoginScreen : public PipeConsole {
protected:
    void SetUp() override
    {
        PipeConsole::SetUp();
        startup_test::ClearKelEnvironment();
        startup_test::RegisterProgram(kProbes);
        setenv("KELINIFILE", "/nonexistent/kelapp.ini", 1);
        g_loginArgs.clear();
        g_screenAtLogin = {};
    }
    void TearDown() override
    {
        startup_test::ClearKelEnvironment();
        PipeConsole::TearDown();
    }
};

TEST_F(LoginScreen, MissingNodeAddressShowsTheBoxAndTheTypedValuesLogIn)
{
    Watchdog dog(std::chrono::seconds(20));
    kelsrv::ServerConfig config;
    config.port = 0;
    kelsrv::Server server(config);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    char port[8];
    std::snprintf(port, sizeof port, "%X", server.Port());
    setenv("KELUSER", "demo", 1);
    setenv("KELPASSWD", "hidden", 1);
    setenv("KELCS", "sales", 1);
    setenv("KELSOCKET", port, 1);
    g_forwardLogin = true;
    // User, password, data source kept; the node address typed; Enter in the port leaves the read.
    keys("\n\n\n127.0.0.1\n\n");

    kel::KELSYS();

    const Screen& s = g_screenAtLogin;
    // The box: double-line frame in code page 437, filled with blanks, bright cyan on blue.
    EXPECT_EQ(s[6][20].ch, 0xC9);
    EXPECT_EQ(s[6][60].ch, 0xBB);
    EXPECT_EQ(s[18][60].ch, 0xBC);
    EXPECT_EQ(s[18][20].ch, 0xC8);
    for (int c = 21; c < 60; ++c)
        EXPECT_EQ(s[18][c].ch, 0xCD) << c;
    for (int r = 7; r < 18; ++r) {
        EXPECT_EQ(s[r][20].ch, 0xBA) << r;
        EXPECT_EQ(s[r][60].ch, 0xBA) << r;
        EXPECT_EQ(s[r][21].ch, ' ') << r;
        for (int c = 20; c <= 60; ++c) {
            if (r != 10 || c < 39 || c >= 59) {
                EXPECT_EQ(s[r][c].attr, kBrightCyanOnBlue) << r << "," << c;
            }
        }
    }
    EXPECT_EQ(Text(s, 6, 33, 16), " DATABASE LOGIN ");
    EXPECT_EQ(s[6][33].attr, kBrightCyanOnBlue);
    // Labels at column 24, fields one column after them (column 39).
    struct Row {
        int row;
        const char* label;
        std::string field;
    } rows[] = {
        {8, "Username:     ", rt::padText("demo", 20, 'R')},
        {10, "Password:     ", rt::padText("******", 20, 'R')},  // one '*' a character of "hidden"
        {12, "Data source:  ", rt::padText("sales", 20, 'R')},
        {14, "Kelvaran IP:  ", rt::padText("127.0.0.1", 20, 'R')},
        {16, "Kelvaran port:", std::string(port)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Text(s, r.row, 24, 14), r.label);
        EXPECT_EQ(Text(s, r.row, 39, static_cast<int>(r.field.size())), r.field) << r.label;
    }
    for (int c = 39; c < 59; ++c)
        EXPECT_EQ(s[10][c].attr, kBlueOnBlue) << "password cell " << c;
    // The banner, black on white across the bottom row.
    EXPECT_EQ(Text(s, 24, 0, 80), rt::padText("       KELVARAN CLIENT ver. 4.3.3.1", 80, 'R'));
    for (int c = 0; c < 80; ++c)
        EXPECT_EQ(s[24][c].attr, kBlackOnWhite) << c;

    EXPECT_EQ(g_loginArgs, (std::vector<std::string>{"", "127.0.0.1", port, "demo", "hidden", "sales"}));
    kelsrv::Observations seen = server.Seen();
    ASSERT_EQ(seen.logins.size(), 1u);
    EXPECT_EQ(seen.logins[0].userName, "demo");
    EXPECT_EQ(kelsrv::ApplyPasswordMask(seen.logins[0].maskedPassword), "hidden");
    // After the log-in the screen is blank again.
    for (int r = 0; r < rt::kScreenRows; ++r)
        EXPECT_EQ(rt::screenText(r), std::string(80, ' ')) << r;

    kel::KELSTOP();
    EXPECT_EQ(server.Seen().logoutClientIds, std::vector<uint16_t>{0xFFFF});
    server.Stop();
}

TEST_F(LoginScreen, EscLogsInWithTheValuesAsTheyStandTrimmed)
{
    setenv("KELPASSWD", "pw   ", 1);
    setenv("KELNODEADDR", "10.1.2.3   ", 1);
    g_forwardLogin = false;
    keys("ab\x1b");  // typed into the user field, then dropped by Esc

    kel::KELSYS();

    EXPECT_EQ(Text(g_screenAtLogin, 8, 39, 20), std::string(20, ' '));
    EXPECT_EQ(Text(g_screenAtLogin, 10, 39, 20), rt::padText("**", 20, 'R'));
    EXPECT_EQ(Text(g_screenAtLogin, 16, 39, 4), "19C8");
    EXPECT_EQ(g_loginArgs, (std::vector<std::string>{"", "10.1.2.3", "19C8", "", "pw", ""}));
}

}  // namespace
