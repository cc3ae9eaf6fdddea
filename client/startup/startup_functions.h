// The library's native functions that report the client version and the start-up
// flags, and its empty hooks. Each version and flag function but KELEXITFUN is a
// client entry (ClientLock around its body); the hooks take nothing.
#pragma once

#include <cstdint>

namespace kel {

// 4.3.3.1: the sub part is the minor part (one function under two names).
struct ClientVersion {
    int major, minor, fix, patchCode;  // patchCode 32: no patch letter
};
inline constexpr ClientVersion kClientVersion{4, 3, 1, 32};

void KELCLTVMAJ();  // 4
void KELCLTVMIN();  // 3; also KELCLTVSUB
void KELCLTVBFX();  // 1
void KELCLTVPTH();  // 32
void KELTRMMODE();  // .F.: the client has no terminal mode
void KELNOALOG();   // .F.: the automatic log-in is never suppressed

// KELEXITFUN([lNew]) -> the ExitFlag as it was on entry; a logical first
// parameter becomes the new flag, any other is ignored.
void KELEXITFUN();

// _RTAPPINIT, _RTAPPEND and TRMNIC2: empty.
void EmptyHook();

}  // namespace kel
