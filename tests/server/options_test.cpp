/*
 * Tests ParseOptions, which reads an argument list into a ServerConfig and returns Run, Help or
 * Error, and the text HelpText returns. Each test starts from a fresh ServerConfig and an empty
 * error string. Some check that every option reaches its field, and some that a bad value gives
 * Error with a message. Others check that the idle limit is converted from seconds and bounded,
 * and that the help names the options and what the server answers.
 */
#include "server/options.h"

#include <gtest/gtest.h>

namespace kelsrv {
namespace {

TEST(KelsrvOptions, ValuesReachTheRecord)
{
    ServerConfig c;
    std::string error;
    // Every value here differs from its default, so each check below proves its option was read.
    // The seed and the fault flags are given in hex.
    ASSERT_EQ(ParseOptions({"--port",
                            "0",
                            "--port-file",
                            "p.txt",
                            "--log",
                            "f.log",
                            "--version",
                            "4.3.2.9",
                            "--seed",
                            "0xDEADBEEF",
                            "--hello-refuse",
                            "500",
                            "--hello-text",
                            "down",
                            "--login-refuse",
                            "20",
                            "--login-errno",
                            "1017",
                            "--login-text",
                            "bad pw",
                            "--db-kind",
                            "3",
                            "--max-columns",
                            "1000",
                            "--fault",
                            "first-byte",
                            "--fault-code",
                            "2",
                            "--fault-nth",
                            "3",
                            "--fault-flags",
                            "0x8010",
                            "--no-ack-wait",
                            "--client-id",
                            "9",
                            "--max-connections",
                            "7",
                            "--data",
                            "seed.json"},
                           c, error),
              OptionsResult::Run)
        << error;
    EXPECT_EQ(c.port, 0);
    EXPECT_EQ(c.portFile, "p.txt");
    EXPECT_EQ(c.logPath, "f.log");
    // The dotted version becomes four separate bytes.
    EXPECT_EQ(c.version, (std::array<uint8_t, 4>{4, 3, 2, 9}));
    EXPECT_EQ(c.scrambleSeed, 0xDEADBEEFu);
    EXPECT_EQ(c.helloRefusal, 500);
    EXPECT_EQ(c.helloRefusalText, "down");
    EXPECT_EQ(c.loginRefusal, 20);
    EXPECT_EQ(c.loginErrorNumber, 1017);
    EXPECT_EQ(c.loginErrorText, "bad pw");
    EXPECT_EQ(c.dbKind, 3);
    EXPECT_EQ(c.maxColumns, 1000);
    EXPECT_EQ(c.fault, Fault::FirstByteAlone);
    EXPECT_EQ(c.faultCode, 2);
    EXPECT_EQ(c.faultNth, 3u);
    EXPECT_EQ(c.faultFlags, 0x8010);
    // --no-ack-wait takes no value and clears waitForAcks.
    EXPECT_FALSE(c.waitForAcks);
    EXPECT_EQ(c.firstClientId, 9);
    EXPECT_EQ(c.maxConnections, 7u);
    EXPECT_EQ(c.dataPath, "seed.json");
}

TEST(KelsrvOptions, FaultNames)
{
    const std::pair<const char*, Fault> names[] = {
        {"none", Fault::None},           {"close", Fault::CloseMidFrame},
        {"reset", Fault::ResetMidFrame}, {"first-byte", Fault::FirstByteAlone},
        {"header", Fault::HeaderOnly},   {"bare", Fault::BareHeader},
        {"error", Fault::ServerError},   {"refuse", Fault::Refuse},
    };
    // Each name in the table must map to its Fault, including "none".
    for (const auto& [name, fault] : names) {
        ServerConfig c;
        c.fault = fault == Fault::None ? Fault::ServerError : Fault::None;  // the option must set it
        std::string error;
        ASSERT_EQ(ParseOptions({"--fault", name}, c, error), OptionsResult::Run) << name << ": " << error;
        EXPECT_EQ(c.fault, fault) << name;
    }
}

TEST(KelsrvOptions, BadCommandLines)
{
    // The bad lines cover: a port past 65535 or negative, a number with trailing letters, an
    // option missing its value, a version with three parts or a part over 255, an unknown fault or
    // option, fault flags past 16 bits, "0x" with no digits, an empty value, zero connections, and
    // a bare word.
    const std::vector<std::vector<std::string>> bad = {
        {"--port", "65536"},        {"--port", "-1"},
        {"--port", "12x"},          {"--port"},
        {"--version", "4.3.3"},     {"--version", "4.3.3.256"},
        {"--fault", "explode"},     {"--bogus"},
        {"--fault-nth", "x"},       {"--fault-flags", "65536"},
        {"--seed", "0x"},           {"--db-kind", ""},
        {"--max-connections", "0"}, {"stray"},
    };
    for (const auto& args : bad) {
        ServerConfig c;
        std::string error;
        EXPECT_EQ(ParseOptions(args, c, error), OptionsResult::Error) << args[0];
        // An Error result always comes with a message.
        EXPECT_FALSE(error.empty());
    }
}

// The idle limit is given in seconds and kept in milliseconds; 0 turns it off.
TEST(KelsrvOptions, IdleLimitInSeconds)
{
    // With no option the limit is 150 s.
    EXPECT_EQ(ServerConfig{}.idleLimitMs, 150000u);
    // "0x40" is read as 64 s, giving 64000 ms. 4294967 s gives 4294967000 ms, the largest whole
    // second that fits in 32 bits. 4294968 would overflow and is refused below.
    const std::pair<const char*, uint32_t> good[] = {
        {"0", 0}, {"60", 60000}, {"0x40", 64000}, {"4294967", 4294967000u}};
    for (const auto& [text, ms] : good) {
        ServerConfig c;
        std::string error;
        ASSERT_EQ(ParseOptions({"--idle-limit", text}, c, error), OptionsResult::Run) << text << ": " << error;
        EXPECT_EQ(c.idleLimitMs, ms) << text;
    }
    for (const char* text : {"-1", "x", "4294968", ""}) {
        ServerConfig c;
        std::string error;
        EXPECT_EQ(ParseOptions({"--idle-limit", text}, c, error), OptionsResult::Error) << text;
    }
    EXPECT_NE(HelpText().find("--idle-limit S"), std::string::npos);
    EXPECT_NE(HelpText().find("keep-alive"), std::string::npos);
}

// A limit under 60 s would end the connection of a program that only waits at a prompt: the
// client's keep-alive comes after 40 s of silence. Refused with one line that says so.
TEST(KelsrvOptions, IdleLimitUnderAMinuteIsRefusedWithTheReason)
{
    // The hex form 0x3B is 59 and is refused just like the decimal values.
    for (const char* text : {"1", "20", "45", "59", "0x3B"}) {
        ServerConfig c;
        std::string error;
        EXPECT_EQ(ParseOptions({"--idle-limit", text}, c, error), OptionsResult::Error) << text;
        EXPECT_EQ(error, std::string("--idle-limit: ") + text +
                             " is under 60: a client sends its keep-alive only after 40 s of silence, so a program "
                             "that only waits would lose its connection (0 = never)");
        // A refused value leaves the default in place.
        EXPECT_EQ(c.idleLimitMs, 150000u) << text;
    }
}

TEST(KelsrvOptions, HelpNamesTheOptions)
{
    ServerConfig c;
    std::string error;
    // --help gives Help even after a valid --port.
    EXPECT_EQ(ParseOptions({"--port", "1", "--help"}, c, error), OptionsResult::Help);
    for (const char* name :
         {"--port N", "--port-file F", "--log F", "--seed", "--fault", "--fault-nth N", "--fault-flags N", "header (",
          "bare (", "error (", "refuse (", "--no-ack-wait", "--max-connections N", "--data F"})
        EXPECT_NE(HelpText().find(name), std::string::npos) << name;
}

// What the help says the server answers (the served requests themselves: KelsrvScript).
TEST(KelsrvOptions, HelpNamesWhatTheServerAnswers)
{
    const std::string help = HelpText();
    for (const char* what : {"every request the client sends", "orders", "scopes", "filters", "locks", "memo", "pack",
                             "zap", "key positions", "appends"})
        EXPECT_NE(help.find(what), std::string::npos) << what;
}

}  // namespace
}  // namespace kelsrv
