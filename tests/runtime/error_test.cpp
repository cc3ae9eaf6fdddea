/*
 * Tests runtime errors. It checks how launch filters the handler's answer through the error's
 * flags, that errorNew can be made to fail, and how errorLine builds the message. It also checks
 * that the default handler writes the line to error.log, runs exit procedures and ends the process
 * with code 1.
 */
#include "platform/runtime/error.h"
#include "platform/runtime/line.h"
#include "platform/runtime/symbols.h"
#include "platform/runtime/vm.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The shared network error; its description keeps a trailing space, which reappears in every
// formatted line.
rt::ErrorObject sample()
{
    rt::ErrorObject e;
    e.subsystem = "NET";
    e.subCode = 1301;
    e.description = "Network connection lost  (Send) ";
    e.operation = "ExecCmd";
    return e;
}

}  // namespace

TEST(Error, LaunchRefusesAnswersTheFlagsDoNotPermit)
{
    struct Case {
        uint16_t answer;
        uint16_t flags;
        uint16_t expected;
    };
    // An answer counts only when its flag is set: Retry needs kErrCanRetry and Default needs
    // kErrCanDefault. A refused or unknown answer, such as 7, becomes Break.
    const Case cases[] = {
        {rt::kAnswerRetry, 0, rt::kAnswerBreak},
        {rt::kAnswerRetry, rt::kErrCanRetry, rt::kAnswerRetry},
        {rt::kAnswerDefault, 0, rt::kAnswerBreak},
        {rt::kAnswerDefault, rt::kErrCanDefault, rt::kAnswerDefault},
        {rt::kAnswerDefault, rt::kErrCanRetry, rt::kAnswerBreak},
        {rt::kAnswerBreak, 0, rt::kAnswerBreak},
        {7, rt::kErrCanRetry | rt::kErrCanDefault, rt::kAnswerBreak},
    };
    for (const Case& c : cases) {
        rt::setErrorHandler([&](rt::ErrorObject&) { return c.answer; });
        rt::ErrorObject e = sample();
        e.flags = c.flags;
        EXPECT_EQ(rt::launch(e), c.expected) << c.answer << "/" << c.flags;
    }
    // Clears the handler so that the lambda holding a reference to the loop's case does not stay
    // installed.
    rt::setErrorHandler({});
}

TEST(Error, ErrorNewCanBeMadeToFail)
{
    // Only the next call fails; the one after it succeeds again.
    rt::failErrorNew(1);
    EXPECT_EQ(rt::errorNew(), nullptr);
    EXPECT_NE(rt::errorNew(), nullptr);
}

// The line names the error's file when it has one, else its operation.
TEST(Error, LineNamesTheFileOrElseTheOperation)
{
    struct Case {
        const char* filename;
        const char* operation;
        const char* line;
    } cases[] = {
        {"", "ExecCmd", "Error NET/1301  Network connection lost  (Send) : ExecCmd"},
        {"", "", "Error NET/1301  Network connection lost  (Send) "},
        {"nosuch.ntx", "", "Error NET/1301  Network connection lost  (Send) : nosuch.ntx"},
        {"nosuch.ntx", "ExecCmd", "Error NET/1301  Network connection lost  (Send) : nosuch.ntx"},
    };
    for (const Case& c : cases) {
        rt::ErrorObject e = sample();
        e.filename = c.filename;
        e.operation = c.operation;
        // The line is "Error", then subsystem/subCode, two blanks and the description; it ends
        // with ": " and the filename if there is one, else the operation. With neither, nothing
        // follows the description.
        EXPECT_EQ(rt::errorLine(e), c.line);
    }
}

TEST(ErrorDeathTest, DefaultHandlerWritesLogAndEndsWithCodeOne)
{
    // A directory per process; the run writes error.log into the current directory, so the test
    // moves there.
    auto dir = std::filesystem::temp_directory_path() / ("kelrt_err_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    // MAIN, marked as first, is what run starts. X$ is an exit procedure, and its message after
    // the error line shows it ran before the process ended.
    static const rt::Symbol syms[] = {{"MAIN", rt::kScopePublic | rt::kScopeFirst,
                                       [] {
                                           rt::ErrorObject e = sample();
                                           rt::launch(e);
                                           std::printf("not reached\n");
                                       }},
                                      {"X$", rt::kScopeExit, [] { std::fprintf(stderr, "exit ran\n"); }}};
    // The log the dying run writes is read here afterwards, so it runs in a fork of this
    // process, which must have no other thread.
    ASSERT_EQ(kel::test::ThreadCount(), 1);
    // The expected stderr is a regular expression, so the parentheses are escaped.
    EXPECT_EXIT(
        {
            rt::resetModules();
            rt::registerModule({"app", syms, rt::kPcodeVersion});
            char prog[] = "prog";
            char* argv[] = {prog};
            std::exit(rt::run(1, argv));
        },
        testing::ExitedWithCode(1), "Error NET/1301  Network connection lost  \\(Send\\) : ExecCmd\nexit ran");
    std::ifstream log(dir / "error.log");
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, "Error NET/1301  Network connection lost  (Send) : ExecCmd");
    // The working directory is left before the directory is removed.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
}
