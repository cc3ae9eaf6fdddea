// The example program list_table as a child process against an in-process kelsrv seeded
// from a seed document: it logs in, lists a column of a server table and logs out.
#include "child.h"
#include "server/server.h"
#include "server/store/seed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// PARTNO is a 4-wide int32 and NAME a 6-wide character column, which gives the padding in the
// expected outputs below.
constexpr const char* kSeed = R"({"tables": [{"name": "PARTS",
    "columns": [{"name": "PARTNO", "type": "int32", "length": 4},
                {"name": "NAME", "type": "character", "length": 6}],
    "records": [{"values": [7, "bolt"]}, {"values": [12, "washer"]}, {"values": [3, "nut"]}]}]})";

TEST(ExampleProgram, ListsAColumnOfAServerTableBetweenLogInAndLogOut)
{
    // The directory is the child's working directory and holds its registry, so nothing outlives
    // the test.
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    kelsrv::ServerConfig config;
    config.port = 0;
    std::string error;
    ASSERT_TRUE(kelsrv::ParseSeed(kSeed, config.tables, error)) << error;
    kelsrv::Server server(config);
    ASSERT_TRUE(server.Start(error)) << error;
    char port[8];
    // KELSOCKET receives the port in hexadecimal: port 5000 becomes "1388".
    std::snprintf(port, sizeof port, "%X", server.Port());
    const std::map<std::string, std::string> env = {{"KELNODEADDR", "127.0.0.1"},
                                                    {"KELSOCKET", port},
                                                    {"KELUSER", "demo"},
                                                    {"KELPASSWD", "pw"},
                                                    {"KELREGISTRY", dir + "/registry"}};
    // Each expected output starts with a newline. Table and column names are matched in any case.
    // A missing table, a missing column or fewer than two arguments exit with 1.
    const struct {
        std::vector<std::string> args;
        std::string out;
        int exitCode;
    } cases[] = {
        {{"PARTS", "NAME"}, "\nbolt  \nwasher\nnut   \n", 0}, {{"parts", "partno"}, "\n   7\n  12\n   3\n", 0},
        {{"NOPE", "NAME"}, "\nUnable to open NOPE\n", 1},     {{"PARTS", "PRICE"}, "\nPARTS has no column PRICE\n", 1},
        {{}, "\nUsage: list_table TABLE COLUMN\n", 1},        {{"PARTS"}, "\nUsage: list_table TABLE COLUMN\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        // An empty string is written to the child's standard input, and the pipe is then closed.
        ChildRun r = RunChildWithArgs(LIST_TABLE_PATH, c.args, env, dir, std::string());
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    const kelsrv::Observations seen = server.Seen();
    // Every run logs in and out once, the usage errors included, so both counts equal the six
    // cases.
    EXPECT_EQ(seen.logins.size(), std::size(cases));
    EXPECT_EQ(seen.logoutClientIds.size(), std::size(cases));
    // The server is stopped before its registry directory is removed.
    server.Stop();
    RemoveTree(dir);
}

}  // namespace
