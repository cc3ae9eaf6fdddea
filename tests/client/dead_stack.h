// A look at the stack below the caller, where the frames of the calls it has just
// made lay: whether a text is still there.
#pragma once

#include <cstring>

namespace clienttest {

[[gnu::noinline]] inline bool DeadStackHolds(const char* text)
{
    char probe[16384];  // not written: it covers the frames of the calls just made
    const volatile char* bytes = probe;
    asm volatile("" : "+r"(bytes));  // what the bytes hold is unknown to the compiler
    const size_t n = std::strlen(text);
    for (size_t at = 0; at + n <= sizeof probe; ++at) {
        size_t i = 0;
        while (i < n && bytes[at + i] == text[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

}  // namespace clienttest
