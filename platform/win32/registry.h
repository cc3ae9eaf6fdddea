// Win32 stand-in: the registry, kept in a text file.
//
// The file is named by the environment variable KELREGISTRY; it is read at
// every call and replaced whole (write to a temporary file, then rename) when
// a value is set. Missing variable or file: the registry is empty.
//
// Format, one item per line:
//   [HKLM\SOFTWARE\Norvik\Kelvaran\Connections\DoNotDelete]   a key
//   KELUSER=scott                                              a string value
//   # comment                                                  ignored, as are blank lines
// A key exists only when its own line is present (a parent key is not
// implied). Key paths and value names compare without regard to ASCII case;
// trailing backslashes of a key path do not count. A value line runs from the
// first '=' to the end of the line, blanks included; its name is the text
// before the '='. When a key appears more than once, its first section counts;
// within it, the last line of a value counts. Setting a value replaces the
// text of its line in place (the name keeps its spelling) or adds a line at
// the end of the key's section; every other line stays as it was.
// A file that cannot be read, or whose text is damaged (binary data, a key without its
// closing bracket or with blanks around it, a key name over 255 characters, blanks around a
// value name, a line that is neither key, value nor comment), is reported on stderr in one
// line that names the file and its first fault, once for each fault; what can be read of it
// counts.
#pragma once

#include "platform/win32/handle.h"

namespace w32 {

struct RegistryKey;
using HKEY = RegistryKey*;

// The only root here.
extern const HKEY HKEY_LOCAL_MACHINE;

inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_SET_VALUE = 0x0002;
inline constexpr DWORD KEY_READ = 0x20019;
inline constexpr DWORD KEY_WRITE = 0x20006;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_SZ = 1;

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// Opens an existing key under HKEY_LOCAL_MACHINE with the access asked for
// (KEY_QUERY_VALUE to read values, KEY_SET_VALUE to set them).
LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* result);
LONG RegCloseKey(HKEY key);

// Reads a value as REG_SZ text with its terminating zero. *size holds the
// buffer's size and comes back with the bytes the value needs; a value that
// does not fit gives ERROR_MORE_DATA and leaves data untouched. data may be
// null to ask for the size; type may be null.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);

// Sets a REG_SZ value of an existing key: the text up to its first zero within
// size bytes. A line break in the text cannot be stored (ERROR_INVALID_PARAMETER).
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

}  // namespace w32
