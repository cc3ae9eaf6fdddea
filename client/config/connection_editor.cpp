#include "client/config/connection_editor.h"

#include "platform/runtime/interrupt.h"
#include "platform/runtime/vm.h"
#include "platform/win32/process.h"
#include "platform/win32/threads.h"

namespace kel {

namespace {

constexpr w32::DWORD kPollMs = 50;

}  // namespace

unsigned RunConnectionEditor()
{
    w32::PROCESS_INFORMATION info{};
    if (!w32::CreateProcess(kEditorCommandLine, &info))
        return kEditorFailed;
    w32::HANDLE process = w32::OpenProcess(w32::PROCESS_ALL_ACCESS, w32::FALSE, info.dwProcessId);
    w32::CloseHandle(info.hProcess);
    if (!process)
        return kEditorFailed;

    w32::DWORD code = 0;
    for (;;) {
        if (!w32::GetExitCodeProcess(process, &code)) {
            code = kEditorFailed;
            break;
        }
        if (code != w32::STILL_ACTIVE)
            break;
        // A stop signal ends the wait (the editor runs on): the program quits, or, where the
        // runtime goes on, the user counts as having cancelled.
        if (rt::interruptPending()) {
            rt::atSafePoint();
            code = kEditorCancelled;
            break;
        }
        w32::Sleep(kPollMs);
    }
    w32::CloseHandle(process);
    return code;
}

}  // namespace kel
