/*
 * Turns the command line into a ServerConfig with CLI11. Describe registers each option with a
 * callback that parses its text and writes one config field, and ParseOptions runs the parse and
 * maps help requests and parse errors onto OptionsResult. Numbers go through ParseNumber, which
 * takes decimal or 0x-prefixed hexadecimal and checks an upper bound. A callback that returns
 * false or throws ends the parse with a ValidationError. HelpText builds the same App over a
 * scratch config, so its help lists exactly the options ParseOptions accepts.
 */
#include "server/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <functional>
#include <limits>
#include <map>

namespace kelsrv {

namespace {

// The shortest idle limit: the client's keep-alive gap (40 s) and room for a late one.
constexpr uint32_t kMinIdleLimitSeconds = 60;

// Parses into uint64_t first and narrows only after the check against max, which defaults to T's
// own maximum so the cast cannot truncate. For uint8_t, "0x1F" gives 31 and "256" fails. "0x"
// alone has size 2, so it is read as decimal and fails at the 'x'.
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
    // Rejects a parse error, trailing characters, an empty digit string and any value over max.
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
        // A dot must follow each of the first three parts and must not follow the last.
        if ((dot == std::string::npos) != (i == 3))
            return false;
        // For the last part dot is npos, so the length passed to substr is huge and substr takes
        // the rest of the text.
        if (!ParseNumber(text.substr(start, dot - start), v[i]))
            return false;
        start = dot + 1;
    }
    out = v;
    return true;
}

bool ParseFault(const std::string& text, Fault& out)
{
    // Names are matched exactly, case included; any other text makes the option fail.
    static const std::map<std::string, Fault> names = {
        {"none", Fault::None},           {"close", Fault::CloseMidFrame},
        {"reset", Fault::ResetMidFrame}, {"first-byte", Fault::FirstByteAlone},
        {"header", Fault::HeaderOnly},   {"bare", Fault::BareHeader},
        {"error", Fault::ServerError},   {"refuse", Fault::Refuse}};
    auto it = names.find(text);
    if (it == names.end())
        return false;
    out = it->second;
    return true;
}

// Options that take a value: the value goes through `set`, which refuses a bad one.
void AddValue(CLI::App& app, const std::string& name, const std::string& valueName, const std::string& help,
              std::function<bool(const std::string&)> set)
{
    // CLI11 hands the raw string to this lambda, and the ValidationError thrown here reaches
    // ParseOptions as a ParseError.
    app.add_option_function<std::string>(
           name,
           [name, set](const std::string& v) {
               if (!set(v))
                   throw CLI::ValidationError(name, "bad value: " + v);
           },
           help)
        ->type_name(valueName);
}

template <class T>
void AddNumber(CLI::App& app, const std::string& name, T& field, const std::string& help, uint64_t min = 0)
{
    // min is checked after parsing, so --max-connections 0 is refused. The default min of 0 admits
    // any value.
    AddValue(app, name, "N", help, [&field, min](const std::string& v) {
        T n{};
        if (!ParseNumber(v, n) || n < min)
            return false;
        field = n;
        return true;
    });
}

void AddText(CLI::App& app, const std::string& name, const std::string& valueName, std::string& field,
             const std::string& help)
{
    // Any text is taken, the empty string included.
    AddValue(app, name, valueName, help, [&field](const std::string& v) {
        field = v;
        return true;
    });
}

// The command line, writing into `c`.
void Describe(CLI::App& app, ServerConfig& c)
{
    app.description("Stand-in Kelvaran server on 127.0.0.1, for tests and the demo.\n"
                    "It answers every request the client sends: hello, log-in, log-out and SET DELETED, and on\n"
                    "the tables it keeps in memory open, create, close, drop, rename and exists; moves, seeks,\n"
                    "record counts and key positions; record updates and appends; memo reads and writes; record\n"
                    "and file locks; orders, scopes and filters; pack and zap. A request of another code gets a\n"
                    "server error answer.");
    app.footer("Numbers may be decimal or 0x-prefixed hexadecimal. SIGINT or SIGTERM stops the server.");
    app.get_formatter()->column_width(26);
    // An option given more than once keeps its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "this text");

    AddNumber(app, "--port", c.port, "TCP port on 127.0.0.1 (default 6600; 0 picks a free port)");
    AddText(app, "--port-file", "F", c.portFile, "write the port as decimal text to F once listening");
    AddText(app, "--log", "F", c.logPath, "append every received frame to F (hex, one line each; passwords masked)");
    AddText(app, "--data", "F", c.dataPath, "seed the tables from the JSON document F");
    // A minimum of 1 keeps the server from refusing every log-in.
    AddNumber(app, "--max-connections", c.maxConnections,
              "connections served at once (default 100); the log-in of a further one is refused with a text that names "
              "the cap",
              1);
    AddValue(app, "--idle-limit", "S",
             "end a connection that sends nothing, not even a keep-alive, for S seconds, releasing its "
             "locks and tables (default 150; at least 60, as the client's keep-alive comes after 40 s of "
             "silence; 0 = never)",
             [&c](const std::string& v) {
                 uint32_t seconds = 0;
                 // The bound UINT32_MAX / 1000 keeps seconds * 1000 inside uint32_t: 4294967
                 // seconds become 4294967000 ms.
                 if (!ParseNumber(v, seconds, std::numeric_limits<uint32_t>::max() / 1000))
                     return false;
                 // 0 turns the limit off and is allowed. Values from 1 to 59 get this explanatory
                 // message instead of the generic "bad value".
                 if (seconds != 0 && seconds < kMinIdleLimitSeconds)
                     throw CLI::ValidationError("--idle-limit",
                                                v + " is under " + std::to_string(kMinIdleLimitSeconds) +
                                                    ": a client sends its keep-alive only after 40 s of "
                                                    "silence, so a program that only waits would lose "
                                                    "its connection (0 = never)");
                 c.idleLimitMs = seconds * 1000;
                 return true;
             });
    AddValue(app, "--version", "A.B.C.D", "version in the hello answer: major.minor.sub.fourth (default 4.3.3.0)",
             [&c](const std::string& v) { return ParseVersion(v, c.version); });
    AddNumber(app, "--platform", c.platform, "server platform code in the hello answer (default 2)");
    AddNumber(app, "--seed", c.scrambleSeed, "scramble seed of the connection; 0 = frames travel plain (default 0)");
    AddNumber(app, "--client-id", c.firstClientId,
              "client id given to the first connection, then counted up (default 1)");
    AddNumber(app, "--hello-refuse", c.helloRefusal, "refuse the hello with this code (6, 75, 76, 500 or any other)");
    AddText(app, "--hello-text", "T", c.helloRefusalText, "text sent with hello refusal 500");
    AddNumber(app, "--login-refuse", c.loginRefusal,
              "refuse the log-in with this code (20 and 8 carry a number and a text)");
    AddNumber(app, "--login-errno", c.loginErrorNumber, "server error number of a log-in refusal");
    AddText(app, "--login-text", "T", c.loginErrorText, "server error text of a log-in refusal");
    AddNumber(app, "--session-id", c.sessionId, "session id of an accepted log-in (default 1)");
    AddNumber(app, "--db-kind", c.dbKind, "database kind of an accepted log-in (default 1)");
    AddNumber(app, "--max-columns", c.maxColumns, "column limit of an accepted log-in (default 255)");
    AddText(app, "--db-user", "T", c.dbUser, "database user of an accepted log-in (default KELVARAN)");
    AddValue(app, "--fault", "F",
             "none, close (close mid-frame), reset (reset mid-frame), "
             "first-byte (send the first byte alone, then the rest), "
             "header (send the answer's 16-byte header alone, its flags kept), "
             "bare (send a 16-byte header with the --fault-flags instead), "
             "error (send a server error answer instead), "
             "refuse (answer with a server error without performing the request)",
             [&c](const std::string& v) { return ParseFault(v, c.fault); });
    AddNumber(app, "--fault-code", c.faultCode, "request code whose answers the fault hits (default 0: every answer)");
    AddNumber(app, "--fault-nth", c.faultNth,
              "hit only the Nth answer (from 1) of the fault's request code (default 0: each one)");
    AddNumber(app, "--fault-flags", c.faultFlags, "response flags of the bare header (default 0)");
    AddNumber(app, "--first-byte-delay", c.firstByteDelayMs, "pause in ms after the lone first byte (default 50)");
    // A flag without a value; it only switches waitForAcks off, which is otherwise left at the
    // config's default.
    app.add_flag_callback(
        "--no-ack-wait", [&c] { c.waitForAcks = false; },
        "send long answers whole instead of 8192-byte pieces that each wait for the client's acknowledgement");
}

}  // namespace

OptionsResult ParseOptions(const std::vector<std::string>& args, ServerConfig& config, std::string& error)
{
    CLI::App app("", "kelsrv");
    Describe(app, config);
    // CLI11 takes the arguments last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return OptionsResult::Help;
    } catch (const CLI::ParseError& e) {
        // The message is CLI11's own, and main prints it after "kelsrv: ".
        error = e.what();
        return OptionsResult::Error;
    }
    return OptionsResult::Run;
}

std::string HelpText()
{
    // The scratch config only gives the callbacks fields to bind to, because building the help
    // runs none of them.
    ServerConfig unused;
    CLI::App app("", "kelsrv");
    Describe(app, unused);
    return app.help();
}

}  // namespace kelsrv
