/*
 * Reads a profile file line by line and hands each line to the parser. The parser splits the line
 * in place into connection, key and value and stores them in the profile table.
 */
#include "client/config/profile_file.h"

#include "platform/runtime/files.h"

#include <cstring>

namespace kel {

namespace {

// Filler is any byte up to the blank, or any byte from 128 up.
bool IsFiller(unsigned char c) { return c <= 32 || c >= 128; }
bool IsLineEnd(unsigned char c) { return c == 10 || c == 13; }

// One byte of the file; false at its end or on a read error.
bool ReadByte(int file, unsigned char& c) { return rt::fileRead(file, &c, 1) == 1; }

}  // namespace

int ProfileReadLine(int file, ProfileLine& line)
{
    unsigned char c = 0;
    // Leading filler, blank lines and line ends included, is skipped, so a line always starts with
    // a non-filler byte.
    do {
        if (!ReadByte(file, c))
            return -1;
    } while (IsFiller(c));

    size_t n = 0;
    line[n++] = static_cast<char>(c);
    while (n < kProfileLineMax && ReadByte(file, c) && !IsLineEnd(c))
        line[n++] = static_cast<char>(c);
    // An over-long line keeps its first 255 bytes; the rest up to the line end is dropped so the
    // next call starts on the next line.
    if (n == kProfileLineMax) {
        while (ReadByte(file, c) && !IsLineEnd(c)) {
        }
    }
    while (n > 1 && IsFiller(static_cast<unsigned char>(line[n - 1])))
        --n;
    line[n] = '\0';
    return static_cast<int>(n);
}

int ProfileParseLine(ProfileTable& table, char* line)
{
    if (line[0] == '#')
        return 0;

    char* const end = line + std::strlen(line);
    const char* connection = nullptr;
    char* key = line;
    char* p = line;
    // Each ':' before '=' ends the connection name and restarts the key, and filler becomes a
    // terminator: "db:name x=1" gives connection "db", key "name", value "1".
    for (; p != end && *p != '='; ++p) {
        if (*p == ':') {
            connection = line;
            key = p + 1;
            *p = '\0';
        } else if (IsFiller(static_cast<unsigned char>(*p))) {
            *p = '\0';
        }
    }
    if (p == end)
        return 0;
    *p++ = '\0';
    if (*key == '\0')
        return 0;

    while (*p != '\0' && IsFiller(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0')
        return 0;

    return ProfileStore(table, connection ? connection : "", key, p);
}

int ProfileLoad(ProfileTable& table, const std::string& path)
{
    const int file = rt::fileOpenShared(path);
    if (file == rt::kNoFile)
        return 0;
    int count = 0;
    ProfileLine line;
    while (ProfileReadLine(file, line) >= 0)
        count += ProfileParseLine(table, line);
    rt::fileClose(file);
    return count;
}

}  // namespace kel
