/*
 * Tests reading and writing string values in a registry kept as text, and running the connection
 * editor. A read succeeds only when the whole value and its terminating zero fit the given size;
 * otherwise it returns -1 and leaves an empty string, and value names match without regard to
 * case. A write returns 0 when the key exists, adding or replacing the value, and 1 when the key
 * is absent. Running the editor returns its exit code, or kEditorFailed when the editor is
 * missing.
 */
#include "client/config/connection_editor.h"
#include "client/config/named_connection.h"
#include "client/config/registry_text.h"
#include "config_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace kel::test {
namespace {

const std::string kOffice = std::string(kConnectionsKey) + "Office";

TEST(RegistryText, ReadsWholeValuesOrNothing)
{
    ScratchDir dir;
    RegistryFile registry(dir, "[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\Office]\n"
                               "KELUSER=scott\n"
                               "KELSOCKET=123456789\n"
                               "KELCS=1234567890\n"
                               "KELPROTO=\n");
    struct Case {
        std::string key;
        const char* value;
        size_t size;
        int result;
        std::string text;
    } cases[] = {
        {kOffice, "KELUSER", 80, 0, "scott"},
        {kOffice, "keluser", 6, 0, "scott"},  // exactly fits with its zero
        {kOffice, "KELUSER", 5, -1, ""},      // one byte short
        {kOffice, "KELSOCKET", 10, 0, "123456789"},
        {kOffice, "KELCS", 10, -1, ""},  // ten characters do not fit in ten bytes
        {kOffice, "KELPROTO", 30, 0, ""},
        {kOffice, "KELNODEADDR", 80, -1, ""},    // no such value
        {kOffice + "X", "KELUSER", 80, -1, ""},  // no such key
    };
    for (const Case& c : cases) {
        char buffer[80];
        // Filling with 'x' first means each failing case also checks that the reader still writes
        // a terminated empty string.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(ReadRegistryString(c.key, c.value, buffer, c.size), c.result) << c.value << " " << c.size;
        EXPECT_EQ(std::string(buffer), c.text) << c.value << " " << c.size;
    }
}

TEST(RegistryText, WritesValuesOfExistingKeysOnly)
{
    ScratchDir dir;
    RegistryFile registry(dir, "[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\DoNotDelete]\n"
                               "KELPASSWD=tiger\n");
    const std::string doNotDelete = std::string(kConnectionsKey) + kEditorConnection;
    EXPECT_EQ(WriteRegistryString(doNotDelete, "KELPASSWD", ""), 0);
    EXPECT_EQ(WriteRegistryString(doNotDelete, "KELUSER", "scott"), 0);
    // The file text checked next shows that this failed write added no key.
    EXPECT_EQ(WriteRegistryString(kOffice, "KELUSER", "scott"), 1);
    EXPECT_EQ(registry.Text(), "[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\DoNotDelete]\n"
                               "KELPASSWD=\n"
                               "KELUSER=scott\n");
}

TEST(ConnectionEditor, RunsWithItsArgumentAndReportsItsExitCode)
{
    ScratchDir dir;
    FakeEditor editor(dir);
    const unsigned codes[] = {0, 2, 3, 4, 7};
    int run = 0;
    for (unsigned code : codes) {
        // Run n is scripted to exit with the next code, which must come back unchanged.
        editor.OnRun(++run, static_cast<int>(code));
        EXPECT_EQ(RunConnectionEditor(), code);
    }
    ASSERT_EQ(editor.Runs().size(), 5u);
    for (const std::string& args : editor.Runs())
        EXPECT_EQ(args, "harbour");
}

TEST(ConnectionEditor, WaitsForAnEditorThatTakesItsTime)
{
    ScratchDir dir;
    FakeEditor editor(dir);
    // The editor becomes a script that sleeps before exiting with 3, so the result shows that the
    // call waited.
    dir.Write("bin/kelconed.exe", "#!/bin/sh\nsleep 0.3\nexit 3\n");
    EXPECT_EQ(RunConnectionEditor(), 3u);
}

TEST(ConnectionEditor, MissingEditorFails)
{
    ScratchDir dir;
    FakeEditor editor(dir);
    editor.Remove();
    EXPECT_EQ(RunConnectionEditor(), kEditorFailed);
}

}  // namespace
}  // namespace kel::test
