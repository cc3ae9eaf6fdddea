#include "client/startup/kelini.h"

#include "client/config/named_connection.h"
#include "client/login/login_results.h"
#include "client/startup/login_values.h"
#include "platform/runtime/console/screen.h"
#include "platform/runtime/environ.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/vm.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

namespace kel {

namespace {

// A call by name, as compiled code makes it.
rt::Item Call(std::string_view name, std::initializer_list<rt::Item> args = {})
{
    std::vector<rt::Item> a(args);
    return rt::callByName(name, a);
}

bool Empty(const std::string& s)
{
    rt::Item value = rt::Item::text(s);
    const bool empty = rt::isEmpty(value);
    WipeText(value);
    return empty;
}

// GETENV, and the profile file's value for the connection when that is empty.
std::string Setting(const std::string& connection, const char* key)
{
    std::string v = rt::getEnv(key);
    if (Empty(v)) {
        rt::Item got = Call("KELPDBGET", {rt::Item::text(connection), rt::Item::text(key)});
        Wipe(v);
        v = got.asText();
        WipeText(got);
    }
    return v;
}

LoginValues GatherValues()
{
    std::string iniFile = rt::getEnv("KELINIFILE");
    if (Empty(iniFile))
        iniFile = "kelapp.ini";
    Call("KELPDBLD", {rt::Item::text(iniFile)});
    std::string connection = rt::getEnv("KELCONN");
    if (Empty(connection))
        connection.clear();
    LoginValues v;
    v.netAddr = Setting(connection, "KELNETADDR");
    v.nodeAddr = Setting(connection, "KELNODEADDR");
    v.port = Setting(connection, "KELSOCKET");
    v.user = Setting(connection, "KELUSER");
    v.password = Setting(connection, "KELPASSWD");
    v.dataSource = Setting(connection, "KELCS");
    if (v.port.empty())
        v.port = kDefaultTcpPort;
    Call("KELPDBFREE");
    return v;
}

bool Incomplete(const LoginValues& v) { return Empty(v.user) || Empty(v.password) || Empty(v.nodeAddr); }

int LogIn(const LoginValues& v)
{
    std::array<rt::Item, 6> args{rt::Item::text(v.netAddr), rt::Item::text(v.nodeAddr), rt::Item::text(v.port),
                                 rt::Item::text(v.user),    rt::Item::text(v.password), rt::Item::text(v.dataSource)};
    const int result = static_cast<int>(rt::callByName("KELLOGIN", args).asLong());
    for (rt::Item& a : args)
        WipeText(a);
    return result;
}

// The console: banner, the log-in screen when values are missing, the log-in,
// then the screen as it was cleared. Nothing when a stop at the screen quit (the older
// line returns from the quit there): the procedure goes no further.
std::optional<int> ConsoleLogIn(LoginValues& v)
{
    rt::scroll(0, 0, rt::maxRow(), rt::maxCol());
    rt::setPos(0, 0);
    std::string saved = rt::saveScreen(0, 0, rt::maxRow(), rt::maxCol());
    ShowBanner();
    if (Incomplete(v))
        LoginScreen(v);
    if (rt::quitRequested())
        return std::nullopt;
    if (v.port.empty())
        v.port = kDefaultTcpPort;
    int result = LogIn(v);
    rt::restScreen(0, 0, rt::maxRow(), rt::maxCol(), saved);
    return result;
}

void KELINI() {}
void KELNTX() {}
void EmptyProcedure() {}

const rt::Symbol kSymbols[] = {
    {"KELINI", rt::kScopePublic | rt::kScopeFirst, KELINI},
    {"KELSYS$", rt::kScopeInit, KELSYS},
    {"KELSTOP$", rt::kScopeExit, KELSTOP},
    {"KELSTOP2", rt::kScopePublic, KELSTOP2},
    {"KELAUTOLOGIN", rt::kScopePublic, KELAUTOLOGIN},
    {"KELNTX", rt::kScopePublic, KELNTX},
    {"TRMNIC", rt::kScopePublic, EmptyProcedure},
    {"TRMNICHB", rt::kScopePublic, EmptyProcedure},
    {"RTTICK2SEC", rt::kScopePublic, RTTICK2SEC},
    {"ORA_SELECT", rt::kScopePublic, ORA_SELECT},
    {"DATESTUB", rt::kScopePublic, DATESTUB},
};

}  // namespace

void KELSYS()
{
    Call("KELPREINIT");
    Call("RDDREGISTER", {rt::Item::text("KELNTX"), rt::Item::integer(1)});
    Call("RDDREGISTER", {rt::Item::text("KELCDX"), rt::Item::integer(1)});
    Call("KELINITIAL");
    if (!Call("KELNOALOG").asLogical())
        Call("KELAUTOLOGIN");
}

void KELSTOP()
{
    if (Call("KELEXITFUN").asLogical())
        KELSTOP2();
}

void KELSTOP2()
{
    Call("KELDISCONN");
    Call("KELCLEAN");
}

void KELAUTOLOGIN()
{
    // A stop taken at a safe point of start-up before this (the older line returns from the
    // quit there): no log-in.
    if (rt::quitRequested())
        return;
    bool console = Call("KELISWCNS").asLogical();
    LoginValues v = GatherValues();
    std::optional<int> result;
    if (console)
        result = ConsoleLogIn(v);
    else
        result = Incomplete(v) ? static_cast<int>(Call("KELGENLOGIN").asLong()) : LogIn(v);
    Wipe(v);
    // A stop during the log-in (the wait for the editor, say) is no failure to report.
    if (!result || *result == LoginResult::LoggedIn || rt::quitRequested())
        return;
    if (console) {
        Call("KELLOGERR", {rt::Item::integer(*result)});
    } else if (*result != LoginResult::NoConnectionChosen) {
        Call("KELLOGERR", {rt::Item::integer(*result), rt::Item::integer(1)});
        rt::quit();
    }
}

void RTTICK2SEC() { rt::retDouble(rt::parDouble(1) / 18.2); }
void ORA_SELECT() { rt::ret(Call("SELECT")); }
void DATESTUB() { rt::ret(Call("DATE")); }

const rt::Module& KeliniModule()
{
    static const rt::Module m{"kelini", kSymbols, static_cast<uint16_t>(rt::kPcodeVersion)};
    return m;
}

}  // namespace kel
