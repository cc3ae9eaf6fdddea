#include "platform/win32/stdhandle.h"

#include <fcntl.h>

#include "platform/win32/object.h"

namespace w32 {

namespace {

struct StandardInput : Object {
    bool closable() const override { return false; }
};

StandardInput standardInput;

// Looked at once, during static initialisation, so the answer reflects the
// descriptors the process was started with.
const bool stdinOpenAtStart = fcntl(0, F_GETFD) != -1;

}  // namespace

HANDLE GetStdHandle(DWORD which)
{
    if (which != STD_INPUT_HANDLE || !stdinOpenAtStart)
        return INVALID_HANDLE_VALUE;
    return &standardInput;
}

}  // namespace w32
