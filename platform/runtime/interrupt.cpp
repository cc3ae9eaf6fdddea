/*
 * The handler stores the stop signal in an atomic and writes a byte to a nonblocking pipe so that
 * a waiting loop wakes; takeInterrupt later clears both.
 */
#include "platform/runtime/interrupt.h"

#include "platform/runtime/console/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace rt {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> pendingSignal{0};
int wakePipe[2] = {-1, -1};

void onStopSignal(int sig)
{
    // The write below may change errno, which the interrupted code could be reading.
    const int savedErrno = errno;
    // The exchange both records this signal and reveals an earlier one not yet taken. In that case
    // the console is restored and the signal is raised again with its default action.
    if (pendingSignal.exchange(sig) != 0) {
        consoleRestoreFromSignal();
        std::signal(sig, SIG_DFL);
        std::raise(sig);  // delivered when the handler returns
    } else {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

void installInterruptHandlers()
{
    static bool installed = false;
    // installed is set only after the pipe exists, so a failed pipe2 leaves a later call free to
    // try again.
    if (installed || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // All stop signals are blocked while the handler runs, so two of them never interleave inside
    // it.
    for (int sig : kStopSignals)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;  // reads and writes of the server's socket go on
    for (int sig : kStopSignals) {
        struct sigaction old {};
        catchUnlessIgnored(sig, action, &old);
    }
}

void catchUnlessIgnored(int sig, const struct sigaction& action, struct sigaction* previous)
{
    if (::sigaction(sig, nullptr, previous) == 0 && previous->sa_handler != SIG_IGN)
        ::sigaction(sig, &action, nullptr);
}

int interruptWakeFd() { return wakePipe[0]; }

bool interruptPending() { return pendingSignal.load() != 0; }

int takeInterrupt()
{
    const int sig = pendingSignal.exchange(0);
    if (sig == 0)
        return 0;
    char buf[16];
    // The pipe is nonblocking, so this drain stops once the pipe is empty instead of waiting.
    while (::read(wakePipe[0], buf, sizeof buf) > 0) {
    }
    return sig;
}

}  // namespace rt
