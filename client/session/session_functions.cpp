/*
 * Sets the client session up and tears it down behind the language-level functions. KELINITIAL
 * resets the shared session state. KELDISCONN ends the session and releases the network. KELCLEAN
 * does the same and also frees the buffers, the log-in error text and the code-page tables. Each
 * of these runs under the ClientLock, which KELPREINIT creates.
 */
#include "client/session/session_functions.h"

#include "client/codepage/codepage.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "client/timer/timer.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/extend.h"
#include "platform/win32/stdhandle.h"

#include <algorithm>
#include <iterator>

namespace kel {

namespace {

constexpr char kDefaultTableExt[] = ".DBF";

// A session still open when its buffers are about to go is logged out first, so that
// no request can reach the freed buffers.
void EndSessionBeforeFreeingBuffers()
{
    if (Session().connected)
        Disconnect(false);
    FreeCommBuffers();
}

}  // namespace

void SessionReset()
{
    auto& st = Session();
    EndSessionBeforeFreeingBuffers();
    st.areaTable.fill(nullptr);
    st.defaultTableExt = {};
    // Copies the terminating NUL too, so the extension stays a C string: five bytes in an
    // eight-byte array that was just zeroed.
    std::copy(std::begin(kDefaultTableExt), std::end(kDefaultTableExt), st.defaultTableExt.begin());
    st.clientId = kNoClient;
    st.storageParams = StorageParams{};
    // The error text is allocated once and kept across later resets. Allocate ends the program
    // rather than return an empty block, so writing its first byte needs no check.
    if (!st.loginErrorText) {
        st.loginErrorText = RuntimeBlock<char>::Allocate(kLoginErrorTextSize);
        st.loginErrorText.get()[0] = 0;
    }
}

bool ConsoleTest() { return w32::GetStdHandle(w32::STD_INPUT_HANDLE) != w32::INVALID_HANDLE_VALUE; }

void KELPREINIT()
{
    ClientLockInit();
    rt::retNil();
}

void KELINITIAL()
{
    ClientLockGuard lock;
    SessionReset();
    rt::retNil();
}

void KELISWCNS() { rt::retLogical(ConsoleTest()); }

void KELDISCONN()
{
    ClientLockGuard lock;
    Disconnect(false);
    if (Session().timer.timerRunning)
        TimerStop();
    NetCleanup();
    rt::retNil();
}

void KELCLEAN()
{
    ClientLockGuard lock;
    auto& st = Session();
    EndSessionBeforeFreeingBuffers();
    st.loginErrorText.reset();
    FreeCodePageTables();
    rt::retNil();
}

}  // namespace kel
