#include "server/options.h"

#include <charconv>
#include <functional>
#include <limits>
#include <map>

namespace kelsrv {

namespace {

template <class T>
bool ParseNumber(const std::string& text, T& out, uint64_t max = std::numeric_limits<T>::max())
{
    uint64_t v = 0;
    int base = 10;
    const char* begin = text.data();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, v, base);
    if (ec != std::errc{} || ptr != end || begin == end || v > max)
        return false;
    out = T(v);
    return true;
}

bool ParseVersion(const std::string& text, std::array<uint8_t, 4>& out)
{
    std::array<uint8_t, 4> v{};
    size_t start = 0;
    for (size_t i = 0; i < 4; ++i) {
        size_t dot = text.find('.', start);
        if ((dot == std::string::npos) != (i == 3))
            return false;
        if (!ParseNumber(text.substr(start, dot - start), v[i]))
            return false;
        start = dot + 1;
    }
    out = v;
    return true;
}

bool ParseFault(const std::string& text, Fault& out)
{
    static const std::map<std::string, Fault> names = {{"none", Fault::None},
                                                       {"close", Fault::CloseMidFrame},
                                                       {"reset", Fault::ResetMidFrame},
                                                       {"first-byte", Fault::FirstByteAlone}};
    auto it = names.find(text);
    if (it == names.end())
        return false;
    out = it->second;
    return true;
}

using Setter = std::function<bool(ServerConfig&, const std::string&)>;

template <class T>
Setter Number(T ServerConfig::*field)
{
    return [field](ServerConfig& c, const std::string& v) { return ParseNumber(v, c.*field); };
}

Setter Text(std::string ServerConfig::*field)
{
    return [field](ServerConfig& c, const std::string& v) {
        c.*field = v;
        return true;
    };
}

const std::map<std::string, Setter>& ValueOptions()
{
    static const std::map<std::string, Setter> options = {
        {"--port", Number(&ServerConfig::port)},
        {"--port-file", Text(&ServerConfig::portFile)},
        {"--log", Text(&ServerConfig::logPath)},
        {"--data", Text(&ServerConfig::dataPath)},
        {"--version", [](ServerConfig& c, const std::string& v) { return ParseVersion(v, c.version); }},
        {"--platform", Number(&ServerConfig::platform)},
        {"--seed", Number(&ServerConfig::scrambleSeed)},
        {"--client-id", Number(&ServerConfig::firstClientId)},
        {"--hello-refuse", Number(&ServerConfig::helloRefusal)},
        {"--hello-text", Text(&ServerConfig::helloRefusalText)},
        {"--login-refuse", Number(&ServerConfig::loginRefusal)},
        {"--login-errno", Number(&ServerConfig::loginErrorNumber)},
        {"--login-text", Text(&ServerConfig::loginErrorText)},
        {"--session-id", Number(&ServerConfig::sessionId)},
        {"--db-kind", Number(&ServerConfig::dbKind)},
        {"--max-columns", Number(&ServerConfig::maxColumns)},
        {"--db-user", Text(&ServerConfig::dbUser)},
        {"--fault", [](ServerConfig& c, const std::string& v) { return ParseFault(v, c.fault); }},
        {"--fault-code", Number(&ServerConfig::faultCode)},
        {"--first-byte-delay", Number(&ServerConfig::firstByteDelayMs)},
    };
    return options;
}

}  // namespace

OptionsResult ParseOptions(const std::vector<std::string>& args, ServerConfig& config, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h")
            return OptionsResult::Help;
        if (a == "--no-ack-wait") {
            config.waitForAcks = false;
            continue;
        }
        auto it = ValueOptions().find(a);
        if (it == ValueOptions().end()) {
            error = "unknown option: " + a;
            return OptionsResult::Error;
        }
        if (i + 1 >= args.size()) {
            error = "missing value for " + a;
            return OptionsResult::Error;
        }
        if (!it->second(config, args[++i])) {
            error = "bad value for " + a + ": " + args[i];
            return OptionsResult::Error;
        }
    }
    return OptionsResult::Run;
}

std::string HelpText()
{
    return R"(Usage: kelsrv [options]
Stand-in Kelvaran server on 127.0.0.1: answers the hello, the log-in, the log-out,
SET DELETED, and the opening, creating, closing and reading of its tables; every other
request gets a server error answer.

  --port N              TCP port on 127.0.0.1 (default 6600; 0 picks a free port)
  --port-file F         write the port as decimal text to F once listening
  --log F               append every received frame to F (hex, one line each; passwords masked)
  --data F              seed the tables from the JSON document F
  --version A.B.C.D     version in the hello answer: major.minor.sub.fourth (default 4.3.3.0)
  --platform N          server platform code in the hello answer (default 2)
  --seed N              scramble seed of the connection; 0 = frames travel plain (default 0)
  --client-id N         client id given to the first connection, then counted up (default 1)
  --hello-refuse CODE   refuse the hello with CODE (6, 75, 76, 500 or any other)
  --hello-text T        text sent with hello refusal 500
  --login-refuse CODE   refuse the log-in with CODE (20 and 8 carry a number and a text)
  --login-errno N       server error number of a log-in refusal
  --login-text T        server error text of a log-in refusal
  --session-id N        session id of an accepted log-in (default 1)
  --db-kind N           database kind of an accepted log-in (default 1)
  --max-columns N       column limit of an accepted log-in (default 255)
  --db-user T           database user of an accepted log-in (default KELVARAN)
  --fault F             none, close (close mid-frame), reset (reset mid-frame),
                        first-byte (send the first byte alone, then the rest)
  --fault-code N        request code whose answers the fault hits (default 0: every answer)
  --first-byte-delay MS pause after the lone first byte (default 50)
  --no-ack-wait         send long answers whole instead of 8192-byte pieces that each
                        wait for the client's acknowledgement
  --help                this text
Numbers may be decimal or 0x-prefixed hexadecimal. SIGINT or SIGTERM stops the server.
)";
}

}  // namespace kelsrv
