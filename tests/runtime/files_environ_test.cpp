/*
 * Tests file and environment helpers. fileOpenShared opens a file for reading while others may
 * still write it, and fileRead hands the file out in pieces until it returns 0. getEnv and the
 * GETENV function give a variable's value or empty text.
 */
#include "platform/runtime/environ.h"
#include "platform/runtime/files.h"
#include "platform/runtime/symbols.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Files, ReadsAWholeFileInPieces)
{
    fs::path dir = fs::temp_directory_path() / ("kelrt_files_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string content = "main:KELUSER=scott\r\nKELUSER=guest\n";
    // Written in binary so the CR LF and the LF stay byte for byte.
    std::ofstream(dir / "kelapp.ini", std::ios::binary) << content;

    int h = rt::fileOpenShared((dir / "kelapp.ini").string());
    ASSERT_NE(h, rt::kNoFile);
    int writer = ::open((dir / "kelapp.ini").c_str(), O_WRONLY);  // others may still write it
    EXPECT_GE(writer, 0);
    std::string got;
    char buf[5];
    long n;
    // The 34 bytes come in 5-byte pieces: six full reads, one read of 4, then 0.
    while ((n = rt::fileRead(h, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, content);
    EXPECT_EQ(rt::fileRead(h, buf, 1), 0);
    rt::fileClose(h);
    ::close(writer);

    // A missing file, a directory and an empty path all give kNoFile, and reading kNoFile gives
    // -1.
    EXPECT_EQ(rt::fileOpenShared((dir / "missing.ini").string()), rt::kNoFile);
    EXPECT_EQ(rt::fileOpenShared(dir.string()), rt::kNoFile);
    EXPECT_EQ(rt::fileOpenShared(""), rt::kNoFile);
    EXPECT_EQ(rt::fileRead(rt::kNoFile, buf, 1), -1);
    fs::remove_all(dir);
}

TEST(Environ, GetEnvGivesTheValueOrEmptyText)
{
    ::setenv("KELRT_TEST_USER", "  scott ", 1);
    ::unsetenv("KELRT_TEST_UNSET");
    // The value comes back untrimmed; an empty name, an unset name or a name containing '=' gives
    // empty text.
    EXPECT_EQ(rt::getEnv("KELRT_TEST_USER"), "  scott ");
    EXPECT_EQ(rt::getEnv("KELRT_TEST_UNSET"), "");
    EXPECT_EQ(rt::getEnv(""), "");
    EXPECT_EQ(rt::getEnv("KELRT_TEST_USER=x"), "");

    rt::resetModules();
    rt::registerModule(rt::environModule());
    struct Case {
        rt::Item arg;
        const char* expected;
    };
    Case cases[] = {{rt::Item::text("KELRT_TEST_USER"), "  scott "},
                    {rt::Item::text("KELRT_TEST_UNSET"), ""},
                    {rt::Item::integer(1), ""}};
    for (Case& c : cases) {
        // The lookup ignores case; a non-text argument, or no argument, still gives a string,
        // which is empty.
        rt::Item r = rt::callByName("getenv", std::span<rt::Item>(&c.arg, 1));
        EXPECT_TRUE(r.isString());
        EXPECT_EQ(r.asText(), c.expected);
    }
    EXPECT_EQ(rt::callByName("GETENV").asText(), "");
    rt::resetModules();
}
