/*
 * Both calls reject null and INVALID_HANDLE_VALUE, then defer to the object's virtual wait and
 * closable.
 */
#include "platform/win32/handle.h"

#include "platform/win32/object.h"

namespace w32 {

static bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return usable(h) ? h->wait(milliseconds) : WAIT_FAILED; }

BOOL CloseHandle(HANDLE h)
{
    if (!usable(h))
        return FALSE;
    // An object that is not closable survives, yet the call still reports TRUE.
    if (h->closable())
        delete h;
    return TRUE;
}

}  // namespace w32
