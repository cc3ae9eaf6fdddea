// The console's ends: the descriptor keys come from and the one the screen goes to
// (standard input and output, or the controlling terminal, unless attached elsewhere). An input terminal is put
// in raw mode while the console is attached to it and restored at exit (and when
// the console is attached elsewhere), the keys typed to it and not read discarded, a drawn
// screen left in the default colours below its last row. A stop (Ctrl-Z) gives it back the
// same way; going on makes it raw again and draws the whole
// screen again, as a resize of the terminal does. On a terminal the screen
// is drawn with ANSI sequences, its characters converted from the current code
// page to UTF-8; otherwise plain text is written and the screen stays a buffer.
#pragma once

#include "platform/runtime/console/screen.h"

#include <array>
#include <string_view>

namespace rt {

struct ConsoleState {
    std::array<std::array<Cell, kScreenCols>, kScreenRows> cells{};
    int row = 0;
    int col = 0;
    int inFd = 0;
    int outFd = 1;
    bool inTerminal = false;
    bool outTerminal = false;
    bool inputEnded = false;
    bool insertMode = false;
    // What the terminal shows; drawn is false until the first refresh.
    std::array<std::array<Cell, kScreenCols>, kScreenRows> shown{};
    bool drawn = false;
};

// The console, attached on first use to descriptor 0 and to descriptor 1 or, when the
// keys come from a terminal and descriptor 1 is no terminal, to the controlling
// terminal. Whether there is input at all is decided when the program starts: without
// a descriptor 0 then, every wait for a key ends at once (the null device holds its
// place).
ConsoleState& consoleState();

// Attaches the console to other descriptors and starts with a blank screen and
// the cursor at 0, 0 (the caller keeps the descriptors open).
void consoleAttach(int inFd, int outFd);

bool outputIsTerminal();
bool inputIsTerminal();

// Draws what changed on a terminal, or all of it after a resize or a stop; nothing otherwise.
void consoleRefresh();

// Readable while a full redraw waits (consoleRefresh takes it); -1 before the console was
// first raw.
int consoleRedrawFd();

// Writes text to an output that is not a terminal; nothing on a terminal. A last line
// left open gets its line end when the program ends.
void consolePlainWrite(std::string_view text);

// Sounds the terminal's bell (a refused key); nothing when the screen is no terminal.
void consoleBell();

// Gives the input terminal its settings back and discards the keys not read, and hands a
// drawn screen to the shell (default colours, the cursor below it); safe inside a signal
// handler. The console does it itself at exit and when the process dies of a
// signal that ends it at once (SIGQUIT, Ctrl-\ too, SIGABRT, a fault).
void consoleRestoreFromSignal();

}  // namespace rt
