#include "platform/win32/stdhandle.h"

#include <fcntl.h>

#include "platform/win32/object.h"

namespace w32 {

namespace {

struct StandardInput : Object {
    bool closable() const override { return false; }
};

StandardInput standardInput;

// Looked at once, before any other initialisation (the runtime then puts the null
// device on a closed descriptor 0), so the answer reflects the descriptors the process
// was started with.
bool stdinOpenAtStart = true;

[[gnu::constructor(101)]] void lookAtStandardInput() { stdinOpenAtStart = fcntl(0, F_GETFD) != -1; }

}  // namespace

HANDLE GetStdHandle(DWORD which)
{
    if (which != STD_INPUT_HANDLE || !stdinOpenAtStart)
        return INVALID_HANDLE_VALUE;
    return &standardInput;
}

}  // namespace w32
