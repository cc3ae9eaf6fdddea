// The program's life: INIT procedures, the start procedure, quit requests, EXIT
// procedures and the error level that becomes the exit code.
//
// A quit requested during the INIT procedures ends the program before the start
// procedure runs any statement. The newer line shuts down at once from inside
// the INIT procedure; the older one finishes the INIT procedures, enters the start
// procedure and leaves it at once. Elsewhere a quit shuts down at once.
#pragma once

#include "platform/runtime/item.h"

#include <functional>
#include <string>

namespace rt {

// Runs the registered program: start-up steps, INIT procedures, the start
// procedure, then the shut-down. Returns the exit code: the error level, or 128 + n
// when a SIGTERM or SIGHUP (n) made the program quit, as a shell expects of a program
// that a signal ended.
int run(int argc, char** argv);

// __QUIT.
void quit();

// True once a quit was requested and the shut-down has not begun: on the older line an
// INIT procedure that asked for a key goes no further then.
bool quitRequested();

// A safe point: between the statements of the start procedure or of an INIT procedure,
// and in a wait for a key. A stop signal that waits (interrupt.h) is taken there and
// quits as __QUIT does (the exit code then as run() says); during the shut-down, or
// outside run(), it is left waiting.
// Returns only when the program goes on: true when it took a stop signal.
bool atSafePoint();

void setErrorLevel(int level);

// Steps other layers add: start-up steps run before the INIT procedures, in the
// order added; shut-down steps run after the EXIT procedures, in the order added
// (the database layer closes the remaining areas there, then calls driver exits).
void addStartupStep(std::function<void()> step);
void addShutdownStep(std::function<void()> step);

// Prints "Unrecoverable error <code>: <text>" on stderr and ends the process with
// exit code 1, without running EXIT procedures.
[[noreturn]] void unrecoverableError(int code, const std::string& text);

}  // namespace rt
