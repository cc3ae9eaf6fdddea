// Win32 stand-in: message boxes. Nothing is drawn and nothing waits: the box
// is one line "<caption>: <text>" on stderr, answered with OK at once.
#pragma once

namespace w32 {

inline constexpr unsigned MB_OK = 0x00000000;
inline constexpr unsigned MB_ICONWARNING = 0x00000030;
inline constexpr unsigned MB_TASKMODAL = 0x00002000;

inline constexpr int IDOK = 1;

// IDOK, or 0 when the box cannot be shown (test switch). Line breaks in the
// text or caption are written as blanks so the box stays one line.
int MessageBox(const char* text, const char* caption, unsigned type);

// Test switch: while set, MessageBox writes nothing and returns 0.
void SetMessageBoxFails(bool fails);

}  // namespace w32
