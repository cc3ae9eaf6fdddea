// String values of keys under HKEY_LOCAL_MACHINE.
#pragma once

#include "client/session/wipe.h"

#include <array>
#include <cstddef>
#include <string>

namespace kel {

// Reads a value into buffer (size bytes, the terminating zero included): 0, or -1
// with an empty buffer when the key or the value cannot be read or the value does
// not fit. The text always ends within the buffer.
int ReadRegistryString(const std::string& keyPath, const char* valueName, char* buffer, size_t size);

// A registry value of at most N characters, empty when it cannot be read.
template <size_t N>
struct RegistryValue {
    std::array<char, N + 1> text{};

    RegistryValue(const std::string& keyPath, const char* name)
    {
        ReadRegistryString(keyPath, name, text.data(), text.size());
    }
    const char* c_str() const { return text.data(); }
    bool empty() const { return text[0] == '\0'; }
};

// A registry value that holds a secret: wiped when it goes out of scope.
template <size_t N>
struct SecretRegistryValue : RegistryValue<N> {
    using RegistryValue<N>::RegistryValue;
    ~SecretRegistryValue() { Wipe(this->text); }
};

// Sets a string value of an existing key: 0, or 1 when the key cannot be opened
// or the value not set. No key is created.
int WriteRegistryString(const std::string& keyPath, const char* valueName, const char* text);

}  // namespace kel
