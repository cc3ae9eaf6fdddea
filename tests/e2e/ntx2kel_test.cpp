// The index conversion utility ntx2kel as a child process against an in-process kelsrv
// that logs every frame it receives: its exact lines, its exit codes, the requests the
// server saw in their order, and the key texts on the wire under each conversion.
// The local table and index files come from the tests' own writer.
#include "program_fixture.h"
#include "server/answer.h"
#include "tests/dblayer/dbf_fixture.h"
#include "tests/support/peer.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kTitle = "\n\nNorvik KELVARAN utility - ntx2kel\n";
const std::string kUsage = "\nUsage:"
                           "\n         ntx2kel dbfName ntx1Name [ntx2Name ... ntx16Name] [/CX]"
                           "\n             /CX - apply character conversion X, X="
                           "\n                 A - client MAZOWIA, server MSWIN1250"
                           "\n                 B - client MAZOWIA, server 852"
                           "\n                 C - client 852,     server MSWIN1250"
                           "\n";  // the empty line after the usage

// The line of one created index: the name padded or cut to 9, the key and one blank
// filled with points to 30.
std::string Creating(const std::string& name9, const std::string& key)
{
    std::string shown = (key + " ").substr(0, 30);
    shown.resize(30, '.');
    return "\nCreating INDEX: " + name9 + "KEY: " + shown + " Created";
}

std::string Dropping(const std::string& name9) { return "\nDropping INDEX: " + name9 + " ... Dropped"; }

// The server's table CUST: three character columns and the order CUSTNO on the first.
kelsrv::Table Cust()
{
    kelsrv::Table t;
    t.name = "CUST";
    t.columns = {{"CUSTNO", kel::ColumnType::Character, 6, 0, {}},
                 {"NAME", kel::ColumnType::Character, 20, 0, {}},
                 {"CITY", kel::ColumnType::Character, 20, 0, {}}};
    const char* rows[][3] = {
        {"3", "Ada Corvin", "Arnwald"}, {"1", "Bruno Holm", "Brisach"}, {"2", "Clara Olsen", "Coldmoor"}};
    for (const auto& row : rows) {
        kelsrv::Record r;
        for (const char* v : row)
            r.values.push_back(kelsrv::Value{v});
        t.records.push_back(r);
    }
    t.orders.push_back({1, "CUSTNO", "CUSTNO", 0, nullptr});
    return t;
}

struct Frame {
    uint16_t code = 0;
    Bytes bytes;
};

// The NUL-terminated texts at the end of a frame, the last one last.
std::vector<std::string> LastTexts(const Bytes& f, size_t count)
{
    std::vector<std::string> texts;
    size_t end = f.size();
    while (texts.size() < count && end > 16 && f[end - 1] == 0) {
        size_t start = end - 1;
        while (start > 16 && f[start - 1] != 0)
            --start;
        texts.insert(texts.begin(), std::string(f.begin() + long(start), f.begin() + long(end - 1)));
        end = start;
    }
    return texts;
}

class Ntx2kel : public ProgramServerTest {
protected:
    kelsrv::ServerConfig Prepare() override
    {
        using dbffixture::writeDbf;
        using dbffixture::writeNtx;
        writeDbf(Path("cust.dbf"), {{"CUSTNO", 'C', 6, 0}, {"NAME", 'C', 20, 0}, {"CITY", 'C', 20, 0}}, 3);
        writeNtx(Path("custno.ntx"), "CUSTNO");
        writeNtx(Path("c:\\idx\\CUSTNO.NTX"), "CUSTNO");  // a Windows path is one file name here
        writeNtx(Path("city.ntx"), "UPPER(CITY)");
        writeNtx(Path("longername.ntx"), "UPPER(NAME)+CITY");
        writeNtx(Path("pl.ntx"), "NAME+\"\x86\"");  // a Mazovia a-ogonek in a text
        ::mkdir(Path("broken").c_str(), 0755);
        writeNtx(Path("broken/custno.ntx"), "CUSTNO +");  // a key that does not compile
        ::mkdir(Path("renamed").c_str(), 0755);
        writeNtx(Path("renamed/custno.ntx"), "CUSTNX");  // a field the table does not have
        ::mkdir(Path("mixed").c_str(), 0755);
        writeNtx(Path("mixed/custno.ntx"), "CUSTNO + 1");  // a text plus a number
        ::mkdir(Path("sub").c_str(), 0755);
        writeNtx(Path("sub/CUSTNO.NTX"), "CUSTNO");
        ::mkdir(Path("x").c_str(), 0755);
        writeNtx(Path("x/CITY.NTX"), "CITY");
        kelsrv::ServerConfig config;
        config.logPath = Path("frames.log");
        config.tables = {Cust()};
        return config;
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // On a console (standard input a pipe) unless `input` is none; `port` 0: the server's.
    ChildRun Run(const std::vector<std::string>& args, int port = 0,
                 const std::optional<std::string>& input = std::string())
    {
        const std::map<std::string, std::string> env = {
            {"KELNODEADDR", "127.0.0.1"}, {"KELSOCKET", Hex(port ? port : server_->Port())},
            {"KELUSER", "demo"},          {"KELPASSWD", "pw"},
            {"KELCS", "sales"},           {"KELREGISTRY", dir_ + "/registry"}};
        ChildRun r = RunChildWithArgs(NTX2KEL_PATH, args, env, dir_, input);
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    // The frames the server logged, in the order it received them (acknowledgements and
    // keep-alives left out).
    std::vector<Frame> Frames() const
    {
        std::vector<Frame> frames;
        std::istringstream log(ReadFile(Path("frames.log")));
        for (std::string line; std::getline(log, line);) {
            std::istringstream in(line);
            std::string stamp, conn, length, byte;
            in >> stamp >> conn >> length;
            Frame f;
            while (in >> byte)
                f.bytes.push_back(byte == "**" ? 0 : uint8_t(std::stoul(byte, nullptr, 16)));
            if (f.bytes.size() < 16)
                continue;
            f.code = uint16_t(f.bytes[2] | f.bytes[3] << 8);
            frames.push_back(std::move(f));
        }
        return frames;
    }
    // The codes of the table, order and log-out requests, in order.
    std::vector<uint16_t> Requests() const
    {
        std::vector<uint16_t> codes;
        for (const Frame& f : Frames())
            if (f.code == kel::REQ_OPEN_TABLE || f.code == kel::REQ_CLOSE_TABLE || f.code == kel::REQ_CREATE_ORDER ||
                f.code == kel::REQ_DROP_ORDER || f.code == kel::REQ_INDEX_EXISTS || f.code == kel::REQ_LOGOUT)
                codes.push_back(f.code);
        return codes;
    }
    std::vector<Frame> Creates() const
    {
        std::vector<Frame> out;
        for (const Frame& f : Frames())
            if (f.code == kel::REQ_CREATE_ORDER)
                out.push_back(f);
        return out;
    }
};

TEST_F(Ntx2kel, WithoutTableOrIndexOnlyTheUsageAfterTheLogIn)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"cust.dbf"}}) {
        SCOPED_TRACE(args.size());
        ChildRun r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, kTitle + kUsage);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(server_->Seen().logins.size(), 2u);
    EXPECT_EQ(Requests(), (std::vector<uint16_t>{kel::REQ_LOGOUT, kel::REQ_LOGOUT}));
}

// A failed log-in ends the program before MAIN prints anything: with the log-in error
// (exit code 1) on a console, after the message without one (exit code 0).
TEST_F(Ntx2kel, AFailedLogInEndsBeforeTheTitle)
{
    const int port = peer::UnusedPort();
    ChildRun console = Run({"cust.dbf", "city.ntx"}, port);
    EXPECT_EQ(console.exitCode, 1);
    EXPECT_EQ(console.out, "");
    EXPECT_NE(console.err.find("KelLogErr"), std::string::npos) << console.err;
    ChildRun none = Run({"cust.dbf", "city.ntx"}, port, std::nullopt);
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err.rfind("Kelvaran login error: ", 0), 0u) << none.err;
}

TEST_F(Ntx2kel, OneIndexTheServerHasIsDroppedThenCreated)
{
    ChildRun r = Run({"cust.dbf", "custno.ntx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kTitle + "\nTABLE: cust.dbf" + Dropping("custno.nt") + Creating("custno.nt", "CUSTNO") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Requests(), (std::vector<uint16_t>{kel::REQ_OPEN_TABLE, kel::REQ_DROP_ORDER, kel::REQ_CREATE_ORDER,
                                                 kel::REQ_CLOSE_TABLE, kel::REQ_LOGOUT}));
    const auto creates = Creates();
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(LastTexts(creates[0].bytes, 3), (std::vector<std::string>{"custno", "", "CUSTNO"}));
}

// An earlier argument with "/C" in its path is an index file; a name of more than nine
// characters is cut in the lines only; a Windows path keeps only its file name.
TEST_F(Ntx2kel, SeveralIndexesInArgumentOrder)
{
    ChildRun r = Run({"cust.dbf", "sub/CUSTNO.NTX", "longername.ntx", "c:\\idx\\CUSTNO.NTX"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kTitle + "\nTABLE: cust.dbf" + Dropping("sub/CUSTN") + Creating("sub/CUSTN", "CUSTNO") +
                         Creating("longernam", "UPPER(NAME)+CITY") +
                         "\nSkipping INDEX: CUSTNO.NT ... same server index as sub/CUSTNO.NTX" + "\n");
    EXPECT_EQ(Requests(), (std::vector<uint16_t>{kel::REQ_OPEN_TABLE, kel::REQ_DROP_ORDER, kel::REQ_CREATE_ORDER,
                                                 kel::REQ_CREATE_ORDER, kel::REQ_CLOSE_TABLE, kel::REQ_LOGOUT}));
    const auto creates = Creates();
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(LastTexts(creates[0].bytes, 3), (std::vector<std::string>{"CUSTNO", "", "CUSTNO"}));
    EXPECT_EQ(LastTexts(creates[1].bytes, 3), (std::vector<std::string>{"longername", "", "UPPER(NAME)+CITY"}));
}

TEST_F(Ntx2kel, AnIndexTheServerLacksIsOnlyCreated)
{
    ChildRun r = Run({"cust.dbf", "city.ntx", "x/CITY.NTX"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // x/CITY.NTX is the last argument and holds "/C": it is the switch (its third character
    // C chooses the conversion C), not an index.
    EXPECT_EQ(r.out, kTitle + "\nTABLE: cust.dbf" + Creating("city.ntx ", "UPPER(CITY)") + "\n");
    EXPECT_EQ(Requests(), (std::vector<uint16_t>{kel::REQ_OPEN_TABLE, kel::REQ_CREATE_ORDER, kel::REQ_CLOSE_TABLE,
                                                 kel::REQ_LOGOUT}));
}

// The client's letters go to the server's code page: a-ogonek is 0x86 in Mazovia and
// code page 852 holds c-acute at 0x86.
TEST_F(Ntx2kel, TheKeyTextOnTheWireFollowsTheConversion)
{
    struct Case {
        const char* sw;
        const char* wireKey;
    } cases[] = {
        {"/CA", "NAME+\"\xB9\""},  // Windows-1250 a-ogonek
        {"/CB", "NAME+\"\xA5\""},  // code page 852 a-ogonek
        {"/CC", "NAME+\"\xE6\""},  // Windows-1250 c-acute
        {"/C", "NAME+\"\x86\""},   // no letter: no conversion
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sw);
        const size_t before = Creates().size();
        ChildRun r = Run({"cust.dbf", "pl.ntx", c.sw});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // From the second run on the server has the order PL: it is dropped first.
        const std::string drop = before == 0 ? "" : Dropping("pl.ntx   ");
        EXPECT_EQ(r.out, kTitle + "\nTABLE: cust.dbf" + drop + Creating("pl.ntx   ", "NAME+\"\x86\"") + "\n");
        const auto creates = Creates();
        ASSERT_EQ(creates.size(), before + 1);
        EXPECT_EQ(LastTexts(creates.back().bytes, 1), std::vector<std::string>{c.wireKey});
    }
}

// A key that does not compile ends the run with the runtime's syntax error before the
// server's order of that name is dropped, or its lines printed: the server keeps it.
TEST_F(Ntx2kel, AKeyThatDoesNotCompileDropsNothing)
{
    ChildRun r = Run({"cust.dbf", "city.ntx", "broken/custno.ntx"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kTitle + "\nTABLE: cust.dbf" + Creating("city.ntx ", "UPPER(CITY)") + "\n");
    EXPECT_EQ(r.err, "Error BASE/1449  Syntax error: CUSTNO +\n");
    for (const Frame& f : Frames())
        EXPECT_NE(f.code, kel::REQ_DROP_ORDER);
    // The server still has CUSTNO: the next run drops it before creating it.
    ChildRun next = Run({"cust.dbf", "custno.ntx"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out, kTitle + "\nTABLE: cust.dbf" + Dropping("custno.nt") + Creating("custno.nt", "CUSTNO") + "\n");
}

// An index file that cannot be opened ends the run under the default error handler, whose
// line names the file.
TEST_F(Ntx2kel, AMissingIndexFileEndsWithItsNameInTheErrorLine)
{
    ChildRun r = Run({"cust.dbf", "nosuch.ntx"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kTitle + "\nTABLE: cust.dbf" + "\n");
    EXPECT_EQ(r.err, "Error DBFNTX/1001  Open error: nosuch.ntx\n");
    EXPECT_EQ(ReadFile(Path("error.log")), r.err);
}

// A key that compiles but fails on the server table's record (a stale index whose field
// was renamed, or mixed types) ends the run with the runtime's error before the drop.
TEST_F(Ntx2kel, AKeyThatCannotBeEvaluatedDropsNothing)
{
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {
        {"renamed/custno.ntx", "Error BASE/1003  Variable does not exist: CUSTNX\n"},
        {"mixed/custno.ntx", "Error BASE/1081  Argument error: +\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ChildRun r = Run({"cust.dbf", c.file});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, kTitle + "\nTABLE: cust.dbf" + "\n");
        EXPECT_EQ(r.err, c.error);
    }
    for (const Frame& f : Frames()) {
        EXPECT_NE(f.code, kel::REQ_DROP_ORDER);
        EXPECT_NE(f.code, kel::REQ_CREATE_ORDER);
    }
    ChildRun next = Run({"cust.dbf", "custno.ntx"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out, kTitle + "\nTABLE: cust.dbf" + Dropping("custno.nt") + Creating("custno.nt", "CUSTNO") + "\n");
}

TEST_F(Ntx2kel, TableAndSwitchOnlyOpenBothTablesAndIndexNothing)
{
    ChildRun r = Run({"cust.dbf", "/CA"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kTitle + "\nTABLE: cust.dbf" + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Requests(), (std::vector<uint16_t>{kel::REQ_OPEN_TABLE, kel::REQ_CLOSE_TABLE, kel::REQ_LOGOUT}));
}

// The server refuses the open (its table is in use elsewhere): NETERR(), the message,
// then KELDISCONN logs out before MAIN returns.
TEST_F(Ntx2kel, AServerTableThatCannotBeOpenedEndsWithTheLogOut)
{
    kelsrv::ServerConfig config;
    config.logPath = Path("frames.log");
    config.handlers[kel::REQ_OPEN_TABLE] = [](const kelsrv::Request&) {
        return kelsrv::HeaderAnswer(kel::REQ_OPEN_TABLE, kel::ResponseFlags::Done | kel::ResponseFlags::OpenRefused);
    };
    ASSERT_NO_FATAL_FAILURE(StartServer(std::move(config)));
    ChildRun r = Run({"cust.dbf", "city.ntx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kTitle + "\nUnable to open cust.dbf in database" + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Requests(), (std::vector<uint16_t>{kel::REQ_OPEN_TABLE, kel::REQ_LOGOUT}));
    EXPECT_EQ(server_->Seen().logoutClientIds, std::vector<uint16_t>{0xFFFF});
}

// The server has no table of the local table's name: the open is refused like one in use,
// and the program says so and logs out, without an error.
TEST_F(Ntx2kel, ATableTheServerDoesNotHaveEndsWithTheLogOut)
{
    dbffixture::writeDbf(Path("stock.dbf"), {{"ITEM", 'C', 6, 0}}, 2);
    ChildRun r = Run({"stock.dbf", "city.ntx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kTitle + "\nUnable to open stock.dbf in database" + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Requests(), (std::vector<uint16_t>{kel::REQ_OPEN_TABLE, kel::REQ_LOGOUT}));
}

TEST_F(Ntx2kel, ALocalTableInUseByAnotherProgram)
{
    const int fd = ::open(Path("cust.dbf").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ChildRun r = Run({"cust.dbf", "city.ntx"});
    ::close(fd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kTitle + "\nUnable to open cust.dbf" + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Requests(), (std::vector<uint16_t>{kel::REQ_LOGOUT}));
}

// Eighteen arguments: the switch step reads NTX17, which does not exist.
TEST_F(Ntx2kel, EighteenArgumentsEndInTheUndefinedVariableError)
{
    std::vector<std::string> args{"cust.dbf"};
    for (int i = 0; i < 16; ++i)
        args.push_back("city.ntx");
    args.push_back("/CA");
    ChildRun r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kTitle);
    EXPECT_NE(r.err.find("Error BASE/1003  Variable does not exist"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("NTX17"), std::string::npos) << r.err;
    EXPECT_EQ(Requests(), (std::vector<uint16_t>{kel::REQ_LOGOUT}));
}

}  // namespace
