// Win32 stand-in: starting a program and polling its exit code.
#pragma once

#include "platform/win32/handle.h"

namespace w32 {

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x1F0FFF;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    DWORD dwProcessId;
};

// Starts the program of a command line with the caller's environment and
// current directory. No shell is involved: the line is split at blanks and
// tabs, a double-quoted part keeps its blanks (the quotes are dropped); the
// first word is the program, found through PATH unless it holds a '/'.
// FALSE when the line is empty or the program cannot be started. Descriptors
// without close-on-exec pass to the program (the sockets here have it).
BOOL CreateProcess(const char* commandLine, PROCESS_INFORMATION* info);

// A further handle to a process that CreateProcess started, or nullptr.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);

// STILL_ACTIVE while the process runs, then its exit status (a process ended
// by a signal reports 128 + the signal number). FALSE for a handle that is
// no process, or when the child's status was taken elsewhere (for example
// with SIGCHLD ignored), so a polling caller does not wait for ever.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

}  // namespace w32
