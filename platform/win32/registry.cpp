/*
 * Emulates the registry calls over a text file named by KELREGISTRY. RegOpenKeyEx, RegQueryValueEx
 * and RegSetValueEx each take fileMutex and reload the whole file through Load, which also reports
 * damage. They then find the key's section with FindSection and the value line with FindValue.
 * RegSetValueEx edits the loaded lines, and Store rewrites the file through a temporary file and a
 * rename. A handle is a heap RegistryKey holding the key path and the access mask, except
 * HKEY_LOCAL_MACHINE, which points at a static root key that RegCloseKey never deletes.
 */
#include "platform/win32/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace w32 {

struct RegistryKey {
    std::string path;  // below HKEY_LOCAL_MACHINE, without trailing backslashes
    // Stored as given by RegOpenKeyEx; only query and set test it, against KEY_QUERY_VALUE and
    // KEY_SET_VALUE.
    DWORD access;
};

namespace {

// Its empty path matches only a key line reading [HKLM], through KeyPathOf, and full access lets
// queries and sets on the root pass the access checks.
RegistryKey rootKey{"", KEY_ALL_ACCESS};
std::mutex fileMutex;  // one read-modify-write at a time within the process

using Lines = std::vector<std::string>;
constexpr std::size_t none = std::string::npos;

// Folds only ASCII A-Z, so "hklm\Software" equals "HKLM\SOFTWARE", while other bytes must match
// exactly.
bool SameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// "A\B\\" becomes "A\B"; a path of backslashes only becomes empty, which names the root.
std::string_view TrimTrailingBackslashes(std::string_view path)
{
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    return path;
}

// A null result makes Load return no lines (an empty registry) and makes Store fail.
const char* FileName()
{
    const char* name = std::getenv("KELREGISTRY");
    return name != nullptr && *name != '\0' ? name : nullptr;
}

// Tests only the first and last characters, so "[]" and "[ ]" count as key lines.
bool IsKeyLine(std::string_view line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }

constexpr std::size_t kMaxKeyNameLength = 255;

bool HasBlankEnds(std::string_view s) { return !s.empty() && (s.front() == ' ' || s.back() == ' '); }

// What is wrong with a key line, "" when nothing.
std::string KeyDamage(std::string_view line)
{
    // Precondition: IsKeyLine(line). Each pass measures one component; "HKLM\Software" gives end
    // 4, drops 5 characters, then gives end 8 and drops the rest.
    std::string_view path = line.substr(1, line.size() - 2);
    while (!path.empty()) {
        const std::size_t end = std::min(path.find('\\'), path.size());
        if (end > kMaxKeyNameLength)
            return "a key name of " + std::to_string(end) + " characters (at most " +
                   std::to_string(kMaxKeyNameLength) + ")";
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return {};
}

// What is wrong with a line, "" when nothing; inKey: a key line came before it.
std::string LineDamage(std::string_view line, bool inKey)
{
    // Load has already removed a trailing CR, so a CR or any other control character except tab
    // inside a line counts as binary.
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            return "binary data";
    // A blank line is accepted, and '#' marks a comment only in the first column: "  # x" has no
    // '=' and is reported.
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == none || line.front() == '#')
        return {};
    // A key is named only when the line holds nothing else: a value may follow on its line.
    if (line[first] == '[' && HasBlankEnds(line)) {
        const std::string_view key = line.substr(first, line.find_last_not_of(' ') + 1 - first);
        return IsKeyLine(key) ? "blanks around the key " + std::string(line.substr(first))
                              : "a key without its closing ']'";
    }
    if (line.front() == '[')
        return IsKeyLine(line) ? KeyDamage(line) : "a key without its closing ']'";
    // Only the text before the first '=' is checked; whatever follows is a value and is never
    // examined.
    const std::size_t eq = line.find('=');
    if (eq == none)
        return "neither a key, a value nor a comment";
    if (eq == 0)
        return "a value without a name";
    if (HasBlankEnds(line.substr(0, eq)))
        return "blanks around the value name '" + std::string(line.substr(0, eq)) + "'";
    return inKey ? std::string() : "a value before any key";
}

// The first thing wrong with the file's lines, "" when nothing.
std::string Damage(const Lines& lines)
{
    // Latches at the first key line of any root, so values under [HKCU\X] are not reported as
    // coming before any key.
    bool inKey = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string why = LineDamage(lines[i], inKey);
        if (!why.empty())
            return "line " + std::to_string(i + 1) + ": " + why;
        inKey = inKey || IsKeyLine(lines[i]);
    }
    return {};
}

// One line on stderr naming the file and what is wrong with it; the same line only once.
void ReportDamage(const char* name, const std::string& why)
{
    // Holds the last message only, so only a repeat of the message just printed is dropped: faults
    // A, B, A print three lines. Every caller of Load holds fileMutex.
    static std::string reported;
    std::string line = std::string("Registry file ") + name + ": " + why + "\n";
    if (line == reported)
        return;
    reported = line;
    // Resumes after partial writes, retries on EINTR and gives up silently on 0 or any other
    // error.
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// The file's lines. A file that cannot be read, or whose text is damaged, is reported; what
// can be read of it counts.
Lines Load()
{
    Lines lines;
    const char* name = FileName();
    if (name == nullptr)
        return lines;
    // Cleared so that a nonzero errno after a failed open comes from that open.
    errno = 0;
    std::ifstream in(name, std::ios::binary);
    const int openError = in.is_open() ? 0 : errno;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    std::string why = Damage(lines);
    // An unreadable file replaces any text fault in the report. A missing file (ENOENT) is not
    // reported and reads as an empty registry.
    if ((openError != 0 && openError != ENOENT) || in.bad())
        why = std::string("it cannot be read: ") + std::strerror(openError != 0 ? openError : errno);
    if (!why.empty())
        ReportDamage(name, why);
    return lines;
}

// The HKLM path a key line names, or nothing for another root.
std::optional<std::string_view> KeyPathOf(std::string_view line)
{
    // Precondition: IsKeyLine(line). "[HKLM]" gives the empty root path and "[HKLM\Software\]"
    // gives "Software", while "[HKLMX]" and "[HKCU\X]" give nothing.
    std::string_view name = line.substr(1, line.size() - 2);
    if (SameNoCase(name, "HKLM"))
        return std::string_view{};
    if (name.size() < 5 || !SameNoCase(name.substr(0, 5), "HKLM\\"))
        return std::nullopt;
    return TrimTrailingBackslashes(name.substr(5));
}

// Lines [first, last) of the key's section, its key line excluded; nothing
// when the key does not exist.
struct Section {
    std::size_t first, last;
};
std::optional<Section> FindSection(const Lines& lines, std::string_view path)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!IsKeyLine(lines[i]))
            continue;
        auto found = KeyPathOf(lines[i]);
        // Returns at the first matching key line, so later duplicate sections are never read.
        if (!found || !SameNoCase(*found, path))
            continue;
        std::size_t end = i + 1;
        // The section runs to the next line that IsKeyLine accepts and keeps blank lines and
        // comments.
        while (end < lines.size() && !IsKeyLine(lines[end]))
            ++end;
        return Section{i + 1, end};
    }
    return std::nullopt;
}

// Index of the line holding the value, or none.
std::size_t FindValue(const Lines& lines, Section section, std::string_view name)
{
    // The scan continues past a match, so the last line with the name counts. The name must match
    // the text before '=' exactly except for case, so "A =x" does not match "A".
    std::size_t found = none;
    for (std::size_t i = section.first; i < section.last; ++i) {
        std::string_view line = lines[i];
        if (line.empty() || line.front() == '#')
            continue;
        std::size_t eq = line.find('=');
        if (eq != none && SameNoCase(line.substr(0, eq), name))
            found = i;
    }
    return found;
}

bool Store(const Lines& lines)
{
    const char* name = FileName();
    if (name == nullptr)
        return false;
    // Every line ends in '\n', so a file that used CRLF is written back with LF.
    std::string text;
    for (const auto& line : lines)
        text += line + '\n';
    // Puts the temporary file beside the real one, so rename replaces the file within a single
    // filesystem.
    std::string temp = std::string(name) + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    struct stat old {};
    // Copies the permission bits of the existing file; when stat fails, the mode mkstemp gave is
    // kept.
    bool ok = ::stat(name, &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // fsync and close both run whatever ok already is, so the descriptor is closed even after a
    // write failure.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // Renames only after everything before it succeeded; otherwise the temporary file is removed.
    ok = ok && ::rename(temp.c_str(), name) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool Usable(HKEY key) { return key != nullptr; }

// Rejects names that would read back differently: '=' would split the name, a line break would
// split the line, and a leading '#' or '[' would make a comment or a key.
bool StorableName(std::string_view name)
{
    return name.find_first_of("=\r\n") == none && (name.empty() || (name[0] != '#' && name[0] != '['));
}

}  // namespace

const HKEY HKEY_LOCAL_MACHINE = &rootKey;

LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* result)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (root != HKEY_LOCAL_MACHINE)
        return ERROR_INVALID_HANDLE;
    // A null subKey opens the root; "Software\" and "Software" open the same key.
    std::string path(TrimTrailingBackslashes(subKey != nullptr ? subKey : ""));
    {
        std::lock_guard lock(fileMutex);
        // Only existence is checked here. The file is read again on each later call, so a key
        // removed in the meantime gives ERROR_KEY_DELETED there.
        if (!FindSection(Load(), path))
            return ERROR_FILE_NOT_FOUND;
    }
    *result = new RegistryKey{std::move(path), access};
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    if (!Usable(key))
        return ERROR_INVALID_HANDLE;
    if (key != HKEY_LOCAL_MACHINE)
        delete key;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    if (!Usable(key))
        return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    // A null size with data makes no sense, but a null data with a size asks only for the size.
    if (data != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::string value;
    {
        std::lock_guard lock(fileMutex);
        Lines lines = Load();
        auto section = FindSection(lines, key->path);
        if (!section)
            return ERROR_KEY_DELETED;
        std::size_t at = FindValue(lines, *section, valueName != nullptr ? valueName : "");
        if (at == none)
            return ERROR_FILE_NOT_FOUND;
        // The value is everything after the first '=', blanks included.
        value = lines[at].substr(lines[at].find('=') + 1);
    }
    if (type != nullptr)
        *type = REG_SZ;
    // Counts the terminating zero: "scott" needs 6.
    DWORD needed = static_cast<DWORD>(value.size() + 1);
    if (size == nullptr)
        return ERROR_SUCCESS;
    DWORD room = *size;
    *size = needed;
    if (data == nullptr)
        return ERROR_SUCCESS;
    if (room < needed)
        return ERROR_MORE_DATA;
    std::memcpy(data, value.c_str(), needed);
    return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    if (!Usable(key))
        return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    if (type != REG_SZ || (data == nullptr && size > 0))
        return ERROR_INVALID_PARAMETER;
    std::string_view name = valueName != nullptr ? valueName : "";
    const char* text = reinterpret_cast<const char*>(data);
    // strnlen stops at the first zero within size: "abc\0" with size 4 and "abc" with size 3 both
    // store "abc".
    std::string_view value(text, size > 0 ? ::strnlen(text, size) : 0);
    if (!StorableName(name) || value.find_first_of("\r\n") != none)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(fileMutex);
    Lines lines = Load();
    auto section = FindSection(lines, key->path);
    if (!section)
        return ERROR_KEY_DELETED;
    std::size_t at = FindValue(lines, *section, name);
    if (at != none) {
        // Keeps the existing name's spelling and everything up to the '=', and replaces only the
        // text after it.
        lines[at] = lines[at].substr(0, lines[at].find('=') + 1) + std::string(value);
    } else {
        std::string line = std::string(name) + '=' + std::string(value);
        // Steps back over trailing blank lines so that they stay between the new value and the
        // next key. An empty section gives end == first, so the line lands right after the key
        // line.
        std::size_t end = section->last;
        while (end > section->first && lines[end - 1].empty())
            --end;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), std::move(line));
    }
    // When Store fails, the edited lines are dropped and the file is unchanged.
    return Store(lines) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

}  // namespace w32
