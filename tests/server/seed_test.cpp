#include "server/store/seed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelsrv {
namespace {

using kel::ColumnType;

TEST(Seed, SampleFileHoldsTheCustomerTable)
{
    std::vector<Table> tables;
    std::string error;
    ASSERT_TRUE(LoadSeedFile(KEL_SAMPLE_DATA, tables, error)) << error;
    ASSERT_EQ(tables.size(), 1u);
    const Table& t = tables[0];
    EXPECT_EQ(t.name, "CUSTOMER");
    EXPECT_GE(t.records.size(), 200u);
    std::vector<ColumnType> types;
    for (const Column& c : t.columns)
        types.push_back(c.type);
    EXPECT_EQ(types,
              (std::vector<ColumnType>{ColumnType::Int32, ColumnType::Character, ColumnType::Character,
                                       ColumnType::Date, ColumnType::Logical, ColumnType::Double, ColumnType::Memo}));
    size_t deleted = 0, memos = 0;
    for (const Record& r : t.records) {
        deleted += r.deleted;
        memos += !r.values[6].text.empty();
    }
    EXPECT_GT(deleted, 0u);
    EXPECT_GT(memos, 0u);
    EXPECT_EQ(t.orders.size(), 2u);
}

TEST(Seed, ValuesByColumnType)
{
    const char* doc = R"({"tables": [{"owner": "ACME", "name": "T", "memoTranslated": false,
        "columns": [{"name": "C", "type": "character", "length": 5}, {"name": "I", "type": "int32"},
                    {"name": "L", "type": "logical"}, {"name": "D", "type": "date"},
                    {"name": "M", "type": "memo", "memoTranslated": true},
                    {"name": "F", "type": "double", "length": 8, "decimals": 3}],
        "orders": [{"name": "BYI", "key": "i"}],
        "records": [{"values": ["abc", -2147483648, true, "2024-03-05", "memo text", 1.25]},
                    {"values": [null, 7, false, ""], "deleted": true}]}]})";
    std::vector<Table> tables;
    std::string error;
    ASSERT_TRUE(ParseSeed(doc, tables, error)) << error;
    const Table& t = tables.at(0);
    EXPECT_EQ(t.owner, "ACME");
    EXPECT_FALSE(t.memoTranslated);
    EXPECT_EQ(t.columns[4].memoTranslated, true);
    EXPECT_EQ(t.columns[4].length, 10);
    EXPECT_EQ(t.columns[5].decimals, 3);
    EXPECT_EQ(t.orders.at(0).column, 1u);
    EXPECT_EQ(t.orders.at(0).id, 1u);
    const Record& r = t.records.at(0);
    EXPECT_EQ(r.values[0].text, "abc");
    EXPECT_EQ(r.values[1].integer, INT32_MIN);
    EXPECT_TRUE(r.values[2].logical);
    EXPECT_EQ(r.values[3].text, "20240305");
    EXPECT_EQ(r.values[4].text, "memo text");
    EXPECT_EQ(r.values[5].number, 1.25);
    const Record& s = t.records.at(1);
    EXPECT_TRUE(s.deleted);
    EXPECT_EQ(s.values[0].text, "");
    EXPECT_EQ(s.values[3].text, "        ");
    EXPECT_EQ(s.values[5].number, 0.0);
}

std::string WithColumns(const std::string& columns, const std::string& rest = "")
{
    return R"({"tables": [{"name": "T", "columns": [)" + columns + "]" + rest + "}]}";
}

TEST(Seed, BadDocumentsGiveOneLineNamingTheFault)
{
    const std::string c = R"({"name": "C", "type": "character", "length": 3})";
    const std::string i = R"({"name": "I", "type": "int32"})";
    const std::string d = R"({"name": "D", "type": "date"})";
    const struct {
        std::string doc;
        const char* says;
    } cases[] = {
        {"{\"tables\": [", "parse error"},
        {"[]", "not an object"},
        {"{}", "missing \"tables\""},
        {R"({"tables": [{"name": "T"}]})", "missing \"columns\""},
        {WithColumns(""), "at least one column"},
        {WithColumns(R"({"name": "X", "type": "float"})"), "type must be"},
        {WithColumns(R"({"name": "TWELVECHARSX", "type": "int32"})"), "1 to 11 characters"},
        {WithColumns(c + "," + c), "given twice"},
        {WithColumns(R"({"name": "C", "type": "character", "length": 70000})"), "0 to 65535"},
        {WithColumns(R"({"name": "C", "type": "character", "length": 0})"), "at least 1"},
        {WithColumns(i + R"(, {"name": "X", "type": "int32", "memoTranslated": true})"), "memo columns only"},
        {WithColumns(c, R"(, "records": [{"values": ["abcd"]}])"), "longer than the column"},
        {WithColumns(i, R"(, "records": [{"values": [2147483648]}])"), "does not fit 32 bits"},
        {WithColumns(i, R"(, "records": [{"values": [1.5]}])"), "not a whole number"},
        {WithColumns(d, R"(, "records": [{"values": ["05.03.2024"]}])"), "not YYYY-MM-DD"},
        {WithColumns(d, R"(, "records": [{"values": ["2024-13-05"]}])"), "no such month"},
        {WithColumns(i, R"(, "records": [{"values": [1, 2]}])"), "at most one value per column"},
        {WithColumns(i, R"(, "records": [{"values": [1], "deleted": "yes"}])"), "\"deleted\""},
        {WithColumns(i, R"(, "records": [[1]])"), "record 1: not an object"},
        {WithColumns(i, R"(, "orders": [{"name": "O", "key": "NOPE"}])"), "names no column"},
        {WithColumns(c + "," + i, R"x(, "orders": [{"name": "O", "key": "UPPER(C)+STR(I,6)"}])x"),
         "key \"UPPER(C)+STR(I,6)\" is an expression: a seed order takes a bare column"},
        {WithColumns(c, R"(, "orders": [{"name": "O", "key": "UPPER(("}])"),
         "key \"UPPER((\" could not be read (name expected at 8): a seed order takes a bare column"},
        {WithColumns(i, R"(, "orders": [{"name": "O", "key": "I"}, {"name": "P", "key": "i"}])"), "second order"},
        {R"({"tables": [{"name": "T", "columns": [{"name": "I", "type": "int32"}]},
                        {"name": "t", "columns": [{"name": "I", "type": "int32"}]}]})",
         "given twice"},
        {R"({"tables": [{"name": ")" + std::string(31, 'N') + R"(", "columns": []}]})", "1 to 30 characters"},
    };
    for (const auto& k : cases) {
        std::vector<Table> tables;
        std::string error;
        EXPECT_FALSE(ParseSeed(k.doc, tables, error)) << k.doc;
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(tables.empty());
    }
}

struct RunResult {
    int exitCode = -1;
    std::string err;
};

// Runs kelsrv with `args` and its standard error in a file; waits for its end.
RunResult RunKelsrv(std::vector<std::string> args)
{
    char errPath[] = "/tmp/kelsrv-seed-err-XXXXXX";
    const int fd = ::mkstemp(errPath);
    ::close(fd);
    args.insert(args.begin(), KELSRV_PATH);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_TRUNC, 0);
    pid_t pid = 0;
    RunResult r;
    if (::posix_spawn(&pid, KELSRV_PATH, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    std::remove(errPath);
    return r;
}

TEST(Seed, KelsrvStopsWithExitCode2AndOneLineOnABadSeed)
{
    char path[] = "/tmp/kelsrv-seed-XXXXXX";
    const int fd = ::mkstemp(path);
    const std::string doc = WithColumns(R"({"name": "D", "type": "date"})", R"(, "records": [{"values": [12]}])");
    ASSERT_EQ(::write(fd, doc.data(), doc.size()), ssize_t(doc.size()));
    ::close(fd);
    for (const std::string& file : {std::string(path), std::string(path) + ".missing"}) {
        const RunResult r = RunKelsrv({"--port", "0", "--data", file});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.rfind("kelsrv: " + file + ": ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    std::remove(path);
}

}  // namespace
}  // namespace kelsrv
