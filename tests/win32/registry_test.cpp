/*
 * Tests the registry kept as a text file named by KELREGISTRY: [root\path] headers, each followed
 * by name=value lines. Before each test the fixture writes kFile into a fresh temporary directory,
 * and afterwards it removes both. Query and Set open a key under HKEY_LOCAL_MACHINE, do one read
 * or one write, and turn failures into "<error N>" or a return code. The tests show several rules.
 * Key and value names ignore case, and each call reads the file again. A write changes or adds one
 * line and keeps the file's mode. Refused writes leave the file as it was.
 */
#include "platform/win32/registry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace w32;

namespace {

// The trailing backslash lets a connection name be appended to form a key path.
const char* const kConnections = "SOFTWARE\\Norvik\\Kelvaran\\Connections\\";
const char* const kDoNotDelete = "SOFTWARE\\Norvik\\Kelvaran\\Connections\\DoNotDelete";

// Only the HKLM sections can be opened under HKEY_LOCAL_MACHINE; the HKCU section shows that
// another root's key is not found. The blank after "1" is part of the value.
const char* const kFile = "# written by the connection editor\n"
                          "[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections]\n"
                          "StartWithoutConnection=1 \n"
                          "DefaultConnectionName=Office\n"
                          "\n"
                          "[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\DoNotDelete]\n"
                          "KELNODEADDR=127.0.0.1\n"
                          "KELUSER=scott\n"
                          "KELPASSWD=tiger[app]\n"
                          "KELCS=\n"
                          "\n"
                          "[HKCU\\Software\\Other]\n"
                          "KELUSER=elsewhere\n";

// A registry file in a fresh directory, named by KELREGISTRY.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/w32regXXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/registry.txt";
        Write(kFile);
        setenv("KELREGISTRY", path_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KELREGISTRY");
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Read()
    {
        std::ostringstream out;
        out << std::ifstream(path_, std::ios::binary).rdbuf();
        return out.str();
    }
    int FilesInDir()
    {
        int n = 0;
        DIR* d = opendir(dir_.c_str());
        // Entries that start with '.' are skipped, which leaves out . and .. and counts only
        // visible files.
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
    // The value read through a key opened for reading; "<error N>" on failure.
    std::string Query(const char* key, const char* name, DWORD size = 81)
    {
        HKEY k = nullptr;
        LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k);
        if (rc != ERROR_SUCCESS)
            return "<error " + std::to_string(rc) + ">";
        // The 0x7f fill exposes a value written without its zero. size goes in as the buffer's
        // room and comes back as the bytes written, with the zero: "Office" gives 7, and 6
        // characters are returned.
        std::string buf(size, '\x7f');
        DWORD type = 0;
        rc = RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
        RegCloseKey(k);
        if (rc != ERROR_SUCCESS)
            return "<error " + std::to_string(rc) + ">";
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(buf[size - 1], '\0');
        return buf.substr(0, size - 1);
    }
    LONG Set(const char* key, const char* name, const char* text, DWORD access = KEY_SET_VALUE)
    {
        HKEY k = nullptr;
        LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, access, &k);
        if (rc != ERROR_SUCCESS)
            return rc;
        rc = RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1));
        RegCloseKey(k);
        return rc;
    }

    std::string dir_, path_;
};

TEST_F(RegistryTest, ReadsValuesOfKeys)
{
    struct Case {
        const char* key;
        const char* name;
        const char* value;
    } cases[] = {
        {kConnections, "StartWithoutConnection", "1 "},  // trailing blank kept
        {kConnections, "defaultconnectionname", "Office"},
        {"software\\norvik\\kelvaran\\connections\\donotdelete", "KELPASSWD", "tiger[app]"},
        {kDoNotDelete, "KELCS", ""},
        {kDoNotDelete, "KELPROTO", "<error 2>"},
        {"SOFTWARE\\Norvik\\Kelvaran\\Connections\\Office", "KELUSER", "<error 2>"},
        {"SOFTWARE\\Norvik", "KELUSER", "<error 2>"},  // parents are not implied
        {"Software\\Other", "KELUSER", "<error 2>"},   // another root's key
    };
    // Error 2 is ERROR_FILE_NOT_FOUND, given for a missing value and for a missing key alike.
    for (const auto& c : cases) {
        EXPECT_EQ(Query(c.key, c.name), c.value) << c.key << " " << c.name;
    }
}

TEST_F(RegistryTest, BufferSizes)
{
    // "127.0.0.1" needs 10 bytes with its zero.
    EXPECT_EQ(Query(kDoNotDelete, "KELNODEADDR", 10), "127.0.0.1");
    // 234 is ERROR_MORE_DATA: 9 bytes leave no room for the zero.
    EXPECT_EQ(Query(kDoNotDelete, "KELNODEADDR", 9), "<error 234>");

    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDoNotDelete, 0, KEY_READ, &k), ERROR_SUCCESS);
    char buf[4] = {'a', 'b', 'c', 'd'};
    DWORD size = sizeof buf;
    // KELUSER's five letters plus the zero need 6 bytes, so size is set to 6 and the short buffer
    // is left untouched.
    EXPECT_EQ(RegQueryValueEx(k, "KELUSER", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    size = 0;
    // A null data buffer asks only for the size.
    EXPECT_EQ(RegQueryValueEx(k, "KELUSER", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    RegCloseKey(k);
}

TEST_F(RegistryTest, NoFileMeansNoKeys)
{
    // With the variable unset, or naming a missing file, no key exists, and Set fails the same
    // way.
    unsetenv("KELREGISTRY");
    EXPECT_EQ(Query(kDoNotDelete, "KELUSER"), "<error 2>");
    setenv("KELREGISTRY", (dir_ + "/missing.txt").c_str(), 1);
    EXPECT_EQ(Query(kDoNotDelete, "KELUSER"), "<error 2>");
    EXPECT_EQ(Set(kDoNotDelete, "KELUSER", "x"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, FileIsReadAtEveryCall)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDoNotDelete, 0, KEY_READ, &k), ERROR_SUCCESS);
    // The file is rewritten after the key was opened, and the query sees the new value.
    Write("[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\DoNotDelete]\nKELUSER=adams\n");
    char buf[16];
    DWORD size = sizeof buf;
    EXPECT_EQ(RegQueryValueEx(k, "KELUSER", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "adams");
    Write("# emptied\n");
    size = sizeof buf;
    // Once the section is gone, the handle that is still open reports ERROR_KEY_DELETED.
    EXPECT_EQ(RegQueryValueEx(k, "KELUSER", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_KEY_DELETED);
    RegCloseKey(k);
}

TEST_F(RegistryTest, SettingReplacesOrAddsOneLineAndKeepsTheRest)
{
    // The unusual mode is set first so that the check below shows the write keeps it.
    chmod(path_.c_str(), 0640);
    ASSERT_EQ(Set(kDoNotDelete, "kelpasswd", ""), ERROR_SUCCESS);
    ASSERT_EQ(Set(kConnections, "KELPROTO", "TCP/IP"), ERROR_SUCCESS);
    std::string expected = kFile;
    // 20 is the length of "KELPASSWD=tiger[app]"; the line keeps the name as written in the file,
    // not the "kelpasswd" used to set it.
    expected.replace(expected.find("KELPASSWD=tiger[app]"), 20, "KELPASSWD=");  // name as written
    // The new value goes after the section's last value line, before the blank line that follows
    // it.
    expected.insert(expected.find("\n\n[HKLM\\SOFTWARE\\Norvik\\Kelvaran\\Connections\\DoNotDelete]") + 1,
                    "KELPROTO=TCP/IP\n");
    EXPECT_EQ(Read(), expected);
    EXPECT_EQ(Query(kDoNotDelete, "KELPASSWD"), "");

    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FilesInDir(), 1);  // no temporary file left behind
}

TEST_F(RegistryTest, SettingNeverCreatesAKey)
{
    // No Office section exists, and Set does not make one.
    EXPECT_EQ(Set("SOFTWARE\\Norvik\\Kelvaran\\Connections\\Office", "KELUSER", "x"), ERROR_FILE_NOT_FOUND);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDoNotDelete, 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
    // The section disappears after the key was opened; the write fails and the file stays as it
    // is.
    Write("# the key went away\n");
    EXPECT_EQ(RegSetValueEx(k, "KELPASSWD", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1), ERROR_KEY_DELETED);
    RegCloseKey(k);
    EXPECT_EQ(Read(), "# the key went away\n");
}

TEST_F(RegistryTest, RefusedWrites)
{
    struct Case {
        const char* name;
        const char* text;
        DWORD access;
        LONG rc;
    } cases[] = {
        {"KELUSER", "x", KEY_READ, ERROR_ACCESS_DENIED},
        {"KELUSER", "two\nlines", KEY_SET_VALUE, ERROR_INVALID_PARAMETER},
        {"A=B", "x", KEY_SET_VALUE, ERROR_INVALID_PARAMETER},
        {"[HKLM", "x]", KEY_SET_VALUE, ERROR_INVALID_PARAMETER},
    };
    // Read-only access is denied. A newline in the value, an '=' in the name, or a '[' header form
    // is refused with ERROR_INVALID_PARAMETER.
    for (const auto& c : cases) {
        EXPECT_EQ(Set(kDoNotDelete, c.name, c.text, c.access), c.rc) << c.name;
    }
    // None of the refused writes changed a byte of the file.
    EXPECT_EQ(Read(), kFile);

    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDoNotDelete, 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
    DWORD size = 8;
    char buf[8];
    // A key opened only for setting cannot be read.
    EXPECT_EQ(RegQueryValueEx(k, "KELUSER", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_ACCESS_DENIED);
    RegCloseKey(k);
}

TEST_F(RegistryTest, LongConnectionNameFormsTheWholeKeyPath)
{
    std::string name(80, 'n');
    // The 80-character name holds a ']' and a blank, yet the whole key path still finds its
    // section.
    name.replace(0, 9, "Branch 7]");
    std::string key = std::string(kConnections) + name;
    Write("[HKLM\\" + key + "]\nKELUSER=long\n");
    EXPECT_EQ(Query(key.c_str(), "KELUSER"), "long");
    EXPECT_EQ(Set(key.c_str(), "KELUSER", "longer"), ERROR_SUCCESS);
    EXPECT_EQ(Query(key.c_str(), "KELUSER"), "longer");
    // Dropping the last character names another key, so a prefix of a key's path does not match
    // it.
    EXPECT_EQ(Query(key.substr(0, key.size() - 1).c_str(), "KELUSER"), "<error 2>");
}

}  // namespace
