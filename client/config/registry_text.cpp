/*
 * Reads and writes string values of keys under HKEY_LOCAL_MACHINE, opening the key for each call
 * and closing it before returning.
 */
#include "client/config/registry_text.h"

#include "platform/win32/registry.h"

#include <cstring>

namespace kel {

int ReadRegistryString(const std::string& keyPath, const char* valueName, char* buffer, size_t size)
{
    if (size == 0)
        return -1;
    buffer[0] = '\0';
    w32::HKEY key = nullptr;
    if (w32::RegOpenKeyEx(w32::HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, w32::KEY_QUERY_VALUE, &key) !=
        w32::ERROR_SUCCESS)
        return -1;
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    w32::DWORD got = static_cast<w32::DWORD>(size);
    const w32::LONG rc =
        w32::RegQueryValueEx(key, valueName, nullptr, nullptr, reinterpret_cast<w32::BYTE*>(buffer), &got);
    w32::RegCloseKey(key);
    if (rc != w32::ERROR_SUCCESS || got > size) {
        buffer[0] = '\0';
        return -1;
    }
    // A value that fills the buffer exactly without its own terminator loses its last character:
    // with size 11 and 11 bytes returned, byte 10 becomes zero.
    buffer[got < size ? got : size - 1] = '\0';
    return 0;
}

int WriteRegistryString(const std::string& keyPath, const char* valueName, const char* text)
{
    w32::HKEY key = nullptr;
    if (w32::RegOpenKeyEx(w32::HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, w32::KEY_SET_VALUE, &key) != w32::ERROR_SUCCESS)
        return 1;
    const w32::LONG rc = w32::RegSetValueEx(key, valueName, 0, w32::REG_SZ, reinterpret_cast<const w32::BYTE*>(text),
                                            static_cast<w32::DWORD>(std::strlen(text) + 1));
    w32::RegCloseKey(key);
    return rc == w32::ERROR_SUCCESS ? 0 : 1;
}

}  // namespace kel
