// Stop signals (SIGINT, the interrupt key; SIGTERM; SIGHUP) end the program as __QUIT
// does, but never from inside the signal handler: the handler only records the signal
// and wakes a wait for a key through a pipe; the runtime acts on it at a safe point (see
// vm.h). A second stop signal that arrives before the runtime acted on the first gives
// the terminal back and ends the process by that signal at once.
#pragma once

#include <csignal>

namespace rt {

// Installs the handlers (once; later calls do nothing).
void installInterruptHandlers();

// Installs `action` for `sig` unless the signal was ignored from the start (nohup, a
// background job): such a signal stays ignored. `previous` receives the action before.
void catchUnlessIgnored(int sig, const struct sigaction& action, struct sigaction* previous);

// The read end of the wake pipe: readable while a stop signal waits; -1 before the
// handlers are installed.
int interruptWakeFd();

// The stop signal that waits, 0 when none; takes it (and empties the wake pipe).
int takeInterrupt();

// True when a stop signal waits, without taking it.
bool interruptPending();

}  // namespace rt
