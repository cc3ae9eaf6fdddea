// Keys. On a terminal the keyboard is read in raw mode: cursor keys arrive as their
// escape sequences, byte 127 counts as Backspace, and a character arrives in UTF-8 and
// becomes its byte in the current code page; one the page lacks is refused with a beep. Otherwise a key is one byte of
// the input, a line feed counting as Enter, and the end of the input ends every
// wait for a key.
#pragma once

#include <string>

namespace rt {

enum Key : int {
    kKeyHome = 1,
    kKeyPgDn = 3,
    kKeyRight = 4,
    kKeyUp = 5,
    kKeyEnd = 6,
    kKeyDel = 7,
    kKeyBackspace = 8,
    kKeyTab = 9,
    kKeyEnter = 13,
    kKeyPgUp = 18,
    kKeyLeft = 19,
    kKeyCtrlU = 21,
    kKeyIns = 22,
    kKeyCtrlW = 23,
    kKeyDown = 24,
    kKeyCtrlY = 25,
    kKeyEsc = 27,
    kKeyShiftTab = 271,
};

inline constexpr int kWaitForever = -1;

// INKEY: the next key, waiting up to timeoutMs (kWaitForever: without a limit);
// 0 when none came or the input has ended. A stop signal ends the wait at a safe point
// of the runtime (vm.h), which quits.
int inkey(int timeoutMs);

// True once the input has ended.
bool inputEnded();

// __WAIT: a new line with "Press any key to continue...", then one key; a key from
// 32 to 255 is echoed behind the prompt. The key as a one-character text, "" when
// the input ended.
std::string waitKey();

}  // namespace rt
