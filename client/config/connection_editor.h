// The external connection editor and the log-in through named connections.
#pragma once

namespace kel {

// Exit codes of the connection editor; any other code: it stored "DoNotDelete".
inline constexpr unsigned kEditorCancelled = 2;
inline constexpr unsigned kEditorNoConnection = 3;
inline constexpr unsigned kEditorFailed = 4;

inline constexpr const char* kEditorCommandLine = "kelconed.exe harbour";

// Runs the editor and waits for its end: its exit code, or kEditorFailed when it
// cannot be started or watched. A stop signal ends the wait: the program quits at that safe
// point, or, where the runtime goes on, the result is kEditorCancelled.
unsigned RunConnectionEditor();

// The log-in through named connections: 0 connected (or the registry asks to start
// without a connection), -1 the editor asked to start without one, 15 cancelled,
// 16 the editor failed, or ended three times in a row without storing a complete
// connection (said in a box of its own).
int GenLoginFlow();

// Language-level KELGENLOGIN(): GenLoginFlow's result as a number.
void KELGENLOGIN();

}  // namespace kel
