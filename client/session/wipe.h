// Wiping secrets: explicit_bzero stores are never dropped as dead, even right before a
// free or the end of a lifetime, which a plain memset may be.
#pragma once

#include <array>
#include <cstddef>
#include <string.h>
#include <string>

namespace kel {

inline void Wipe(void* bytes, size_t size)
{
    if (bytes && size)
        ::explicit_bzero(bytes, size);
}

// The whole of the string's storage, then empty.
inline void Wipe(std::string& s)
{
    s.resize(s.capacity());
    Wipe(s.data(), s.size());
    s.clear();
}

template <class T, size_t N>
void Wipe(std::array<T, N>& a)
{
    Wipe(a.data(), sizeof a);
}

}  // namespace kel
