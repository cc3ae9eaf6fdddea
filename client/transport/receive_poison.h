// In the sanitizer build (KEL_POISON_RECEIVE) the bytes of a receive buffer past the
// frame last received are poisoned, so that any read past an answer's frame stops the
// program; elsewhere these do nothing. Whatever writes, copies or frees the whole
// buffer unpoisons it first.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(KEL_POISON_RECEIVE)
#include <sanitizer/asan_interface.h>
#endif

namespace kel {

inline void UnpoisonReceiveBuffer([[maybe_unused]] const uint8_t* buffer, [[maybe_unused]] size_t capacity)
{
#if defined(KEL_POISON_RECEIVE)
    if (buffer)
        ASAN_UNPOISON_MEMORY_REGION(buffer, capacity);
#endif
}

inline void PoisonPastFrame([[maybe_unused]] const uint8_t* buffer, [[maybe_unused]] size_t frameLength,
                            [[maybe_unused]] size_t capacity)
{
#if defined(KEL_POISON_RECEIVE)
    if (buffer && frameLength < capacity)
        ASAN_POISON_MEMORY_REGION(buffer + frameLength, capacity - frameLength);
#endif
}

}  // namespace kel
