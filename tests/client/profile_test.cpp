/*
 * Tests the profile table that KELPDBLD fills from a text file, KELPDBGET reads and KELPDBFREE
 * empties, and a comparison that folds only ASCII letters. Each load reads lines of the form
 * connection:KEY=value or KEY=value into one shared table and returns how many entries it stored
 * or replaced. The table lasts across loads until it is freed, so the fixture frees it after every
 * test and LineRules frees it before each case. A lookup of an absent connection or key gives an
 * empty string. Argument errors and failed allocations are checked through the error objects they
 * raise.
 */
#include "client/config/profile_functions.h"
#include "client/startup/client_module.h"
#include "client/text/compare_no_case.h"
#include "config_fixture.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/symbols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

rt::Item Text(const std::string& s) { return rt::Item::text(s); }

// Load and Get pass any argument list straight through, so the argument tests can send wrong
// counts and types; the string overloads build the ordinary well-formed call.
rt::Item Load(std::vector<rt::Item> args) { return rt::call(KELPDBLD, args); }
rt::Item Load(const std::string& path) { return Load({Text(path)}); }
rt::Item Get(std::vector<rt::Item> args) { return rt::call(KELPDBGET, args); }
std::string Get(const std::string& connection, const std::string& key)
{
    return Get({Text(connection), Text(key)}).asText();
}

class ProfileTest : public ::testing::Test {
protected:
    // The table outlives a single load, so without this free its entries would carry into the next
    // test.
    void TearDown() override { rt::call(KELPDBFREE); }
    // Every call writes the same file name in the scratch directory, replacing the earlier
    // contents, and returns its path.
    std::string File(const std::string& bytes) { return dir_.Write("kelapp.ini", bytes); }

    ScratchDir dir_;
};

TEST(CompareNoCase, IgnoresAsciiCaseOnlyAndOrdersPrefixesFirst)
{
    // The expected values are exactly -1, 0 or 1, not just any negative or positive result. A
    // string that is a prefix of the other sorts first ("MAIN" before "MAINX"). Bytes above 127
    // compare as signed, so a lone such byte sorts below even the empty string's terminator.
    struct Case {
        std::string a, b;
        int expected;
    } cases[] = {
        {"", "", 0},          {"keluser", "KELUSER", 0},
        {"Main", "mAIN", 0},  {"MAIN", "MAINX", -1},
        {"mainx", "MAIN", 1}, {"A", "b", -1},
        {"b", "A", 1},        {"\xE9", "\xC9", 1},  // only ASCII letters fold; bytes compare signed
        {"\xE9", "a", -1},    {"a", "", 1},
        {"\xE9", "", -1},  // a signed byte below the other's terminator
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareNoCase(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST_F(ProfileTest, LineRules)
{
    struct Lookup {
        std::string connection, key, value;
    };
    struct Case {
        const char* what;
        std::string file;
        int64_t count;
        std::vector<Lookup> lookups;
    };
    // With "K=" in front, 253 characters make a line of exactly 255, the most a line keeps.
    const std::string longValue(253, 'v');
    // count is the number of lines that stored or replaced an entry, so a repeated key counts
    // twice, while an empty key, a line without an equals sign or a comment adds nothing. In the
    // long-line case "LONG=" plus 250 characters fill the 255 kept, so "X=2" and the rest of that
    // line are dropped rather than read as a new entry.
    const Case cases[] = {
        {"connection and plain entries stay apart",
         "main:KELUSER=scott\nKELUSER=guest\n",
         2,
         {{"MAIN", "keluser", "scott"}, {"", "KELUSER", "guest"}, {"other", "KELUSER", ""}}},
        {"blanks around the equals sign", "KELNODEADDR = 10.1.2.3\n", 1, {{"", "KELNODEADDR", "10.1.2.3"}}},
        {"a name ends at a blank; a blank after the colon empties the key",
         "my conn:KELCS=x\nmain: KELCS=y\n",
         1,
         {{"my", "KELCS", "x"}, {"my conn", "KELCS", ""}, {"main", "KELCS", ""}, {"", "KELCS", ""}}},
        {"comments, blank lines, no key, no value",
         "   \n \t # remark=x\n#KEY=x\n=value\nKEY=\nKEY2=   \t\nNOEQUALS\n",
         0,
         {{"", "KEY", ""}, {"", "KEY2", ""}, {"", "#KEY", ""}}},
        {"several colons: first and last", "a:b:KEY=v\n", 1, {{"a", "KEY", "v"}, {"a:b", "KEY", ""}}},
        {"a leading colon is no connection", ":KEY=v\n", 1, {{"", "KEY", "v"}}},
        {"value keeps inner blanks, loses outer ones", "KEY=  hello  world \t \n", 1, {{"", "KEY", "hello  world"}}},
        {"a value may hold = and :", "URL=a=b:c\n", 1, {{"", "URL", "a=b:c"}}},
        {"line ends: CR LF, CR, LF, none",
         "A=1\r\nB=2\rC=3\nD=4",
         4,
         {{"", "A", "1"}, {"", "B", "2"}, {"", "C", "3"}, {"", "D", "4"}}},
        {"later value wins, both counted", "key=1\nKEY=2\n", 2, {{"", "Key", "2"}}},
        {"bytes from 128 up: skipped before, cut after, end a name",
         "\xA0KEY=\xE9x\xE9y\xE9\nKE\xC3Y=z\n",
         2,
         {{"", "KEY", "x\xE9y"}, {"", "KE", "z"}}},
        {"a 300-character line keeps 255; the next line is read",
         "LONG=" + longValue.substr(0, 250) + "X=2" + std::string(42, 'w') + "\nNEXT=1\n",
         2,
         {{"", "LONG", longValue.substr(0, 250)}, {"", "X", ""}, {"", "NEXT", "1"}}},
        {"exactly 255 characters, then CR LF",
         "K=" + longValue + "\r\nNEXT=1\n",
         2,
         {{"", "K", longValue}, {"", "NEXT", "1"}}},
        {"256 characters: the last one is dropped",
         "K=" + longValue + "Z\nNEXT=1\n",
         2,
         {{"", "K", longValue}, {"", "NEXT", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loads add to the table, so each case starts from an empty one; otherwise a key such as
        // KEY from an earlier case would answer a later lookup.
        rt::call(KELPDBFREE);
        EXPECT_EQ(Load(File(c.file)).asLong(), c.count);
        for (const Lookup& l : c.lookups)
            EXPECT_EQ(Get(l.connection, l.key), l.value) << l.connection << ":" << l.key;
    }
}

TEST_F(ProfileTest, TableHolds256EntriesAndStillReplacesValues)
{
    std::string file;
    // Of these 300 lines only the first 256, K0 to K255, enter the table; the rest are read but
    // neither stored nor counted.
    for (int i = 0; i < 300; ++i)
        file += "K" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    EXPECT_EQ(Load(File(file)).asLong(), 256);
    EXPECT_EQ(Get("", "K255"), "255");
    EXPECT_EQ(Get("", "K256"), "");

    // A second load adds nothing new but replaces existing values.
    EXPECT_EQ(Load(File("K0=zero\nNEW=x\nk255=last\n")).asLong(), 2);
    // K0 and k255 match existing keys regardless of case and make up the count of 2; NEW is
    // dropped and uncounted because the table is full.
    EXPECT_EQ(Get("", "K0"), "zero");
    EXPECT_EQ(Get("", "K255"), "last");
    EXPECT_EQ(Get("", "NEW"), "");
}

TEST_F(ProfileTest, LoadsAddToTheTableUntilItIsFreed)
{
    EXPECT_EQ(Load(File("A=1\n")).asLong(), 1);
    // The second file has its own name. Its A=3 replaces the value from the first load, and the
    // result counts only this load's two lines.
    EXPECT_EQ(Load(dir_.Write("second.ini", "B=2\nA=3\n")).asLong(), 2);
    EXPECT_EQ(Get("", "A"), "3");
    EXPECT_EQ(Get("", "B"), "2");

    // Freeing answers NIL and empties the table, so every later lookup gives an empty string.
    EXPECT_TRUE(rt::call(KELPDBFREE).isNil());
    EXPECT_EQ(Get("", "A"), "");
    EXPECT_EQ(Get("", "B"), "");
}

TEST_F(ProfileTest, FreeingReleasesEveryBlock)
{
    // The free comes first so the baseline holds no blocks from an earlier test's table; after the
    // final free the count must return to it exactly, with connection entries and replaced values
    // included.
    rt::call(KELPDBFREE);
    const long before = rt::liveBlocks();
    Load(File("main:A=1\nB=2\nB=3\n"));
    EXPECT_GT(rt::liveBlocks(), before);
    rt::call(KELPDBFREE);
    EXPECT_EQ(rt::liveBlocks(), before);
}

TEST_F(ProfileTest, ArgumentsOfKelPdbLd)
{
    const std::string path = File("A=1\n");
    // Only the first argument matters: a string is loaded and anything after it is ignored. A lone
    // number returns 0 quietly, but a number followed by a string is reported as invalid
    // parameters with subcode 1251. A path that cannot be read as a file, whether missing or a
    // directory, returns 0 with no error.
    struct Case {
        const char* what;
        std::vector<rt::Item> args;
        int64_t result;
        bool error;
    } cases[] = {
        {"no parameters", {}, 0, true},
        {"a number", {rt::Item::integer(5)}, 0, false},
        {"a number then a string", {rt::Item::integer(5), Text(path)}, 0, true},
        {"a missing file", {Text(dir_.Path() + "/missing.ini")}, 0, false},
        {"a directory", {Text(dir_.Path())}, 0, false},
        {"extra parameters after the name", {Text(path), rt::Item::integer(1)}, 1, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorRecorder errors;
        const rt::Item result = Load(c.args);
        // Every case, failing or not, answers with a number.
        EXPECT_TRUE(result.isNumeric());
        EXPECT_EQ(result.asLong(), c.result);
        if (c.error) {
            ASSERT_EQ(errors.Seen().size(), 1u);
            EXPECT_EQ(errors.Seen()[0].subsystem, "KEL");
            EXPECT_EQ(errors.Seen()[0].subCode, 1251);
            EXPECT_EQ(errors.Seen()[0].operation, "KelPdbLd");
            EXPECT_EQ(errors.Seen()[0].description, "Invalid parameters ");
        } else {
            EXPECT_TRUE(errors.Seen().empty());
        }
    }
}

TEST_F(ProfileTest, ArgumentsOfKelPdbGet)
{
    // The same key sits in the plain section and under connection main, so each lookup shows which
    // one it reached.
    Load(File("KEY=plain\nmain:KEY=named\n"));
    // Two strings are needed, and NIL counts as the empty connection; a third argument is ignored
    // when the first two are strings. One string, none, or a non-string among three raise subcode
    // 1251, while two numbers answer an empty string without an error.
    struct Case {
        const char* what;
        std::vector<rt::Item> args;
        std::string result;
        bool error;
    } cases[] = {
        {"connection and key", {Text("main"), Text("KEY")}, "named", false},
        {"one string", {Text("KEY")}, "", true},
        {"no parameters", {}, "", true},
        {"two numbers", {rt::Item::integer(1), rt::Item::integer(2)}, "", false},
        {"NIL connection counts as empty", {rt::Item(), Text("KEY")}, "plain", false},
        {"three strings", {Text("main"), Text("KEY"), Text("x")}, "named", false},
        {"three, not both strings", {Text("main"), rt::Item::integer(1), Text("x")}, "", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorRecorder errors;
        const rt::Item result = Get(c.args);
        // The answer is a string in every case, empty when the call is refused.
        EXPECT_TRUE(result.isString());
        EXPECT_EQ(result.asText(), c.result);
        if (c.error) {
            ASSERT_EQ(errors.Seen().size(), 1u);
            EXPECT_EQ(errors.Seen()[0].subCode, 1251);
            EXPECT_EQ(errors.Seen()[0].operation, "KelPdbGet");
        } else {
            EXPECT_TRUE(errors.Seen().empty());
        }
    }
}

TEST_F(ProfileTest, TableThatCannotBeAllocatedIsReportedAndSetUpLater)
{
    rt::call(KELPDBFREE);
    const std::string path = File("A=1\n");
    {
        ErrorRecorder errors;
        // failAllocation is armed again before each call, so both the lookup and the load meet a
        // table that cannot be set up. The lookup then answers NIL rather than a string, the load
        // answers 0, and each raises subcode 1252 from InitializeMarking.
        rt::failAllocation(1);
        EXPECT_TRUE(Get({Text(""), Text("A")}).isNil());
        rt::failAllocation(1);
        const rt::Item loaded = Load(path);
        EXPECT_TRUE(loaded.isNumeric());
        EXPECT_EQ(loaded.asLong(), 0);
        ASSERT_EQ(errors.Seen().size(), 2u);
        for (const SeenError& e : errors.Seen()) {
            EXPECT_EQ(e.subsystem, "KEL");
            EXPECT_EQ(e.subCode, 1252);
            EXPECT_EQ(e.operation, "InitializeMarking");
            EXPECT_EQ(e.description, "Out of memory  (Marking structures) ");
        }
    }
    // The failures left nothing half set up, so the next load creates the table and works
    // normally.
    EXPECT_EQ(Load(path).asLong(), 1);
    EXPECT_EQ(Get("", "A"), "1");
}

TEST_F(ProfileTest, FunctionsAreCalledByTheirLanguageNames)
{
    // Modules are reset before and after so the client module registered here stays out of other
    // tests.
    rt::resetModules();
    rt::registerModule(kel::ClientModule());
    std::vector<rt::Item> load{Text(File("main:KELUSER=scott\n"))};
    // Names match regardless of case: KelPdbLd, KELPDBGET and kelpdbfree all reach the same
    // functions as the direct calls.
    EXPECT_EQ(rt::callByName("KelPdbLd", load).asLong(), 1);
    std::vector<rt::Item> get{Text("main"), Text("KELUSER")};
    EXPECT_EQ(rt::callByName("KELPDBGET", get).asText(), "scott");
    EXPECT_TRUE(rt::callByName("kelpdbfree").isNil());
    EXPECT_EQ(rt::callByName("KELPDBGET", get).asText(), "");
    // Registering the client module also makes other client functions findable by name.
    EXPECT_NE(rt::findFunction("KELGENLOGIN"), nullptr);
    rt::resetModules();
}

}  // namespace
}  // namespace kel::test
