/*
 * Connects the process to the server and logs it in, in three stages: network preparation, a hello
 * exchange, then a log-in exchange. Each stage returns a LoginResult number, and LoggedIn (0)
 * means go on. The stages share Session(): each request is built in the send buffer, the hello
 * sets up the scramble table, and clientId, sessionId and the server's answers are stored there.
 * Passwords travel in a LoginSecrets object whose destructor wipes them however ConnectAndLogin
 * returns. A failed hello or log-in closes the connection through Abandon.
 */
#include "client/login/connect_and_login.h"
#include "client/login/login_results.h"

#include "wire/wire_text.h"

#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "client/session/wipe.h"
#include "client/timer/timer.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/set.h"
#include "platform/win32/module.h"
#include "wire/address.h"
#include "wire/codes.h"
#include "wire/hello.h"
#include "wire/login.h"

#include <cstring>
#include <ctime>
#include <span>
#include <string>

namespace kel {

namespace {

using namespace LoginResult;

// Area index sent with the hello and log-in commands, which belong to no work area.
constexpr int16_t kNoAreaIndex = -1;

using GetSockAddrFn = int (*)(void* block, int size);

// Secrets held outside the send buffer during the log-in; wiped on every way out.
struct LoginSecrets {
    std::string password;
    std::string appPassword;
    PasswordMask mask{};
    ~LoginSecrets()
    {
        Wipe(password);
        Wipe(appPassword);
        Wipe(mask);
    }
};

// N is the array's size, so the copy is bounded by the field it fills.
template <size_t N>
void Keep(std::array<char, N>& field, std::string_view text)
{
    CopyText(field.data(), N, text);
}

void KeepLoginError(std::string_view text)
{
    auto& st = Session();
    // Without an allocated error text buffer the text is dropped.
    if (st.loginErrorText)
        CopyText(st.loginErrorText.get(), kServerTextMax + 1, text);
}

// The one-time set-up of the process, and what a later log-in finds missing: after
// KELDISCONN released the network the process cannot connect again; after KELCLEAN
// freed the buffers they are allocated anew.
int PrepareNetwork()
{
    auto& st = Session();
    // First call only: network, timer and buffers are set up. If the buffers cannot be had, the
    // timer is stopped again and netReady stays 0, so the next log-in retries the whole set-up.
    if (!st.netReady) {
        NetInit();
        TimerInit();
        TimerStart();
        if (AllocCommBuffers() != 0) {
            TimerStop();
            return NoMemory;
        }
        st.netReady = 1;
        return LoggedIn;
    }
    if (!st.transport.networkStarted)
        return ConnectFailed;
    if (!st.comm.sendBuf && AllocCommBuffers() != 0)
        return NoMemory;
    return LoggedIn;
}

// Looks up the exported function only in a module already loaded in the process. The hello carries
// no address block when the module or function is absent or the call returns 0.
std::optional<AddressBlock> WireLibAddress()
{
    w32::HMODULE lib = w32::GetModuleHandle("wirelib.dll");
    auto fn = lib ? reinterpret_cast<GetSockAddrFn>(w32::GetProcAddress(lib, "_InternalTApiGetSockAddr")) : nullptr;
    auto& block = Session().addressBlock;
    if (!fn || fn(block.data(), int(block.size())) == 0)
        return std::nullopt;
    return block;
}

// Closes the connection of a log-in that did not succeed.
int Abandon(int result)
{
    // Returns `result` unchanged so callers can write return Abandon(code). Resetting clientId
    // makes the next attempt's hello start again with kNoClient.
    auto& st = Session();
    NetClose();
    FreeScramble(st.scramble);
    st.clientId = kNoClient;
    return result;
}

// Maps a non-zero hello result to a LoginResult, and any code not listed becomes Refused. Only the
// refusal with text keeps the server's text, and it clears serverErrorNumber.
int HelloRefusalResult(const HelloAnswer& a)
{
    switch (a.result) {
    case HelloRefusal::Code6: return BadAppPassword;
    case HelloRefusal::Code75: return Maintenance;
    case HelloRefusal::Code76: return OsUserUnknown;
    case HelloRefusal::WithText:
        KeepLoginError(a.refusalText);
        Session().serverErrorNumber = 0;
        return HelloRefusedWithText;
    default: return Refused;
    }
}

// Called before the version and refusal checks, so the server's platform, version and info are
// kept even for a refused hello.
void KeepHelloAnswer(const HelloAnswer& a)
{
    auto& st = Session();
    st.serverPlatform = a.serverPlatform;
    st.serverVersion = a.version;
    st.serverInfo = {a.info18, a.info19, a.info24, a.info26, a.info27, a.info28, a.info30, false};
}

// Hello exchange: LoggedIn with the answer's mask in `secrets`, or a result number.
int Hello(const std::string& userName, LoginSecrets& secrets)
{
    auto& st = Session();
    auto& c = st.comm;
    HelloRequest rq;
    rq.clientId = st.clientId;
    rq.tick = uint16_t(CurrentTick());
    rq.userName = userName;
    rq.password = secrets.password;
    rq.appPassword = secrets.appPassword;
    DateStamp(rq.date.data(), std::time(nullptr));
    rq.addressBlock = WireLibAddress();
    const size_t content = BuildHelloFrame(rq, {c.sendBuf.get(), c.commCapacity});
    Wipe(rq.password);
    Wipe(rq.appPassword);
    // A content length of 0 means the frame could not be built into the send buffer.
    if (content == 0)
        return Abandon(HelloFailed);
    if (!ScrambleHello(st.scramble, c.sendBuf.get(), content))
        return Abandon(NoMemory);
    // The command always sends the fixed hello frame size, not `content`.
    const uint16_t r = ExecCmd(REQ_HELLO, kNoAreaIndex, uint16_t(kHelloFrameSize));
    // Runs whatever the exchange returned, before the early return on failure.
    WipeHelloSecrets({c.sendBuf.get(), c.commCapacity}, userName.size(), secrets.password.size());
    if (r != 0)
        return Abandon(HelloFailed);

    const HelloAnswer a = ParseHelloAnswer(ReceivedAnswer());
    KeepHelloAnswer(a);
    // A rejected version logs out of the server before the connection is closed; a refusal result
    // only closes it.
    if (!HelloVersionAccepted(a)) {
        Logout();
        return Abandon(WrongVersion);
    }
    if (a.result != 0)
        return Abandon(HelloRefusalResult(a));
    st.clientId = a.clientId;
    st.serverInfo.flag0040 = (a.responseFlags & ResponseFlags::Granted) != 0;
    // The answer's seed completes the session scramble, and its mask is kept for the log-in frame.
    st.scramble.sessionSeed = a.sessionSeed;
    secrets.mask = a.passwordMask;
    if (InitSessionScramble(st.scramble) != 0)
        return Abandon(NoMemory);
    return LoggedIn;
}

int Login(const std::string& userName, const std::string& dataSource, LoginSecrets& secrets)
{
    auto& st = Session();
    auto& c = st.comm;
    LoginRequest rq{st.clientId, userName, secrets.password, dataSource, secrets.mask};
    const size_t length = BuildLoginFrame(rq, {c.sendBuf.get(), c.commCapacity});
    Wipe(rq.password);
    Wipe(rq.mask);
    // A frame that could not be built (length 0) counts as a failed command (r = 1) and is never
    // sent.
    const uint16_t r = length ? ExecCmd(REQ_LOGIN, kNoAreaIndex, uint16_t(length)) : uint16_t(1);
    WipeLoginPassword({c.sendBuf.get(), length});

    // Parsed before the check, so a refusal with text can store the server's error number and text
    // for ReportLoginResult.
    const LoginAnswer a = ParseLoginAnswer(ReceivedAnswer());
    if (r != 0 || a.result != 0) {
        int outcome = Refused;
        if (LoginRefusedWithText(a.result)) {
            st.serverErrorNumber = a.serverErrorNumber;
            KeepLoginError(a.errorText);
            outcome = RefusedWithText;
        }
        Logout();
        return Abandon(outcome);
    }
    // An answer too short for the fields below is reported as a server general error after logging
    // out.
    if (a.tooShort) {
        Logout();
        return Abandon(ServerGeneralError);
    }
    st.sessionId = a.sessionId;
    st.dbKind = a.dbKind;
    st.maxColumns = a.maxColumns;
    Keep(st.dbUser, a.dbUser);
    Keep(st.loginText1, a.loginText1);
    Keep(st.loginText2, a.loginText2);
    return LoggedIn;
}

}  // namespace

// An existing connection is dropped first. After NetConnect succeeds, every failure closes the
// network, directly or through Abandon, before returning its LoginResult.
int ConnectAndLogin(const char* netAddr, const char* nodeAddr, const char* portText, const char* user,
                    const char* passwordText, const char* dataSource, int protocolMode)
{
    auto& st = Session();
    if (st.connected)
        Disconnect(false);
    if (int r = PrepareNetwork(); r != LoggedIn)
        return r;
    // A port text that is not hexadecimal ends the log-in before any connect.
    if (!PortTextIsHex(TextOf(portText)))
        return ConnectFailed;
    const uint16_t port = PortFromText(TextOf(portText));
    const ConnectTarget target = ChooseConnectTarget(uint16_t(protocolMode), TextOf(netAddr), TextOf(nodeAddr));
    if (NetConnect(target.protocol, target.address.c_str(), port) != 0) {
        NetClose();
        return ConnectFailed;
    }
    // The length is checked only after connecting, so the fresh connection is closed again. The
    // data source is instead cut to kMaxDataSource without an error.
    if (TextOf(user).size() > kMaxUserName) {
        NetClose();
        return UserTooLong;
    }
    const std::string userName = CutAtBlank(TextOf(user).substr(0, kMaxUserName));
    const std::string source = CutAtBlank(TextOf(dataSource).substr(0, kMaxDataSource));
    Keep(st.userName, userName);
    Keep(st.dataSource, source);

    LoginSecrets secrets;
    {
        // The split copies are wiped at once, so from here on the secrets live only in `secrets`.
        SplitPasswordResult split = SplitPassword(TextOf(passwordText));
        secrets.password = split.password;
        secrets.appPassword = split.appPassword;
        Wipe(split.password);
        Wipe(split.appPassword);
    }
    if (int r = Hello(userName, secrets); r != LoggedIn)
        return r;
    if (int r = Login(userName, source, secrets); r != LoggedIn)
        return r;

    RegisterKeepAliveCallbacks();
    st.connected = 1;
    // The server's deleted mode is taken as 0 after log-in, and a runtime SET DELETED ON is sent
    // at once so later moves find both in step.
    st.serverDeletedMode = 0;
    if (rt::setDeleted())
        SetDeletedMode(1);
    // Defaults for the database kind are cached only while firstLogin is set; every successful
    // log-in clears it.
    if (st.firstLogin)
        CacheDefaultsForDbKind(st.dbKind);
    st.firstLogin = 0;
    return LoggedIn;
}

}  // namespace kel
