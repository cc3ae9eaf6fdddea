#include "platform/runtime/console/terminal.h"

#include "platform/runtime/codepage.h"
#include "platform/runtime/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace rt {

namespace {

bool inputAtStart = true;

// Decided once, before anything else of the program runs: the console has input only
// when descriptor 0 was open. A closed descriptor 0, 1 or 2 gets the null device, so
// that nothing opened later (the server's socket) takes its place and is read or
// written as the console.
[[gnu::constructor(102)]] void keepStandardDescriptors()
{
    inputAtStart = ::fcntl(0, F_GETFD) != -1;
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1)
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);  // the lowest free descriptor: fd
}

// Where the screen goes by default: standard output, or the controlling terminal when
// the keys come from a terminal and standard output is something else, since the
// screen of a console program shows on its console whatever standard output is.
int screenDescriptor()
{
    if (!inputAtStart || ::isatty(0) != 1 || ::isatty(1) == 1)
        return 1;
    int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return tty >= 0 ? tty : 1;
}

ConsoleState& stateNoAttach()
{
    static ConsoleState s;
    return s;
}

bool& attached()
{
    static bool a = false;
    return a;
}

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Attribute colours count blue, green, red from bit 0; ANSI counts red, green, blue.
int ansiColour(int bits) { return ((bits & 1) << 2) | (bits & 2) | ((bits & 4) >> 2); }

void appendSgr(std::string& out, Attr attr)
{
    int fg = attr & 0x0F, bg = attr >> 4;
    out += "\x1b[0;";
    out += std::to_string((fg & 8 ? 90 : 30) + ansiColour(fg & 7));
    out += ';';
    out += std::to_string((bg & 8 ? 100 : 40) + ansiColour(bg & 7));
    out += 'm';
}

void appendUtf8(std::string& out, char32_t u)
{
    if (u < 0x20 || u == 0x7F)
        u = ' ';
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

void appendMove(std::string& out, int r, int c)
{
    out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
}

// The input terminal's settings before the console made it raw, and the raw ones.
struct SavedInput {
    int fd = -1;
    termios settings{};
    termios raw{};
};

// At namespace scope: a signal handler may read it before the console is first used.
SavedInput savedInputState;

SavedInput& savedInput() { return savedInputState; }

// Gives the input terminal its settings back and discards the keys typed to the program
// that it did not read, so that the shell never reads them; safe inside a signal handler.
void giveBack(const SavedInput& saved)
{
    if (saved.fd < 0)
        return;
    ::tcflush(saved.fd, TCIFLUSH);
    ::tcsetattr(saved.fd, TCSANOW, &saved.settings);
}

// What hands a drawn screen to the shell: the default colours, the cursor below the last row.
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[25;1H\r\n";
static_assert(kScreenRows == 25);

// The terminal descriptor a screen was drawn on and not yet handed back, -1 when none.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> drawnScreenFd{-1};

// Gives the terminal back as giveBack does, and hands a drawn screen to the shell, so that
// the shell writes in its own colours below the screen; safe inside a signal handler.
void giveBackFromSignal()
{
    giveBack(savedInput());
    const int fd = drawnScreenFd.load();
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(fd, kLeaveScreen, sizeof kLeaveScreen - 1);
    }
}

// Signals that end the process at once: the terminal is given back first, then the
// signal goes on to what handled it before (the default, or a sanitizer's report).
constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previousAction[std::size(kFatalSignals)];

void onFatalSignal(int sig, siginfo_t* info, void*)
{
    consoleRestoreFromSignal();
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == sig)
            ::sigaction(sig, &previousAction[i], nullptr);
    // A fault happens again when the handler returns; a sent signal is sent again, and so
    // is SIGQUIT from the keyboard (Ctrl-\), which carries the kernel's code.
    if (info->si_code <= 0 || sig == SIGQUIT)
        ::raise(sig);
}

void catchFatalSignals()
{
    static bool caught = false;
    if (caught)
        return;
    caught = true;
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        catchUnlessIgnored(kFatalSignals[i], action, &previousAction[i]);
}

// A full redraw wanted by a signal handler (a resize, or going on after a stop): the flag,
// and a pipe that wakes a wait for a key.
std::atomic<bool> redrawWanted{false};
int redrawPipe[2] = {-1, -1};

void wantRedraw()
{
    redrawWanted.store(true);
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(redrawPipe[1], &byte, 1);
}

// True when a full redraw is wanted; takes the request. The pipe is emptied first, also when
// no request waits: a handler on another thread may have written its byte after a refresh
// took its flag, and a byte left there would wake every wait for a key at once.
bool takeRedraw()
{
    char buf[16];
    while (::read(redrawPipe[0], buf, sizeof buf) > 0) {
    }
    return redrawWanted.exchange(false);
}

// Going on after a stop: the terminal is raw again (the shell had it in its own modes) and
// the screen is drawn again in full.
void resumeTerminal()
{
    const SavedInput& saved = savedInput();
    if (saved.fd >= 0)
        ::tcsetattr(saved.fd, TCSANOW, &saved.raw);
    wantRedraw();
}

struct sigaction stopAction;

// Ctrl-Z: the terminal gets its settings back, then the process stops as it would have.
// It goes on raw, also where the stop is discarded (an orphaned process group).
void onStop(int)
{
    const int savedErrno = errno;
    giveBackFromSignal();
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);  // pending while this handler runs
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until continued
    ::sigaction(SIGTSTP, &stopAction, nullptr);
    resumeTerminal();
    errno = savedErrno;
}

// SIGCONT also ends a stop that was no Ctrl-Z (SIGSTOP).
void onContinue(int)
{
    const int savedErrno = errno;
    resumeTerminal();
    errno = savedErrno;
}

void onResize(int)
{
    const int savedErrno = errno;
    wantRedraw();
    errno = savedErrno;
}

void catchJobSignals()
{
    static bool caught = false;
    if (caught || ::pipe2(redrawPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    caught = true;
    const struct {
        int sig;
        void (*handler)(int);
    } handlers[] = {{SIGTSTP, onStop}, {SIGCONT, onContinue}, {SIGWINCH, onResize}};
    for (const auto& h : handlers) {
        struct sigaction action {};
        action.sa_handler = h.handler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (h.sig == SIGTSTP)
            stopAction = action;
        struct sigaction previous {};
        catchUnlessIgnored(h.sig, action, &previous);
    }
}

// Raw mode: keys arrive one by one, unechoed; Ctrl-C still interrupts, Ctrl-\ ends the
// program, Ctrl-Z stops it.
void makeRaw(int fd)
{
    catchFatalSignals();
    catchJobSignals();
    SavedInput& saved = savedInput();
    if (::tcgetattr(fd, &saved.settings) != 0)
        return;
    saved.raw = saved.settings;
    saved.raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    saved.raw.c_iflag &= ~(ICRNL | INLCR | IXON);
    saved.raw.c_cc[VMIN] = 1;
    saved.raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &saved.raw) == 0)
        saved.fd = fd;
}

void restoreInput()
{
    SavedInput& saved = savedInput();
    giveBack(saved);
    saved.fd = -1;
}

void leaveTerminal()
{
    restoreInput();
    ConsoleState& s = stateNoAttach();
    drawnScreenFd.store(-1);
    if (!s.outTerminal || !s.drawn)
        return;
    writeAll(s.outFd, kLeaveScreen);
}

// The plain output's last line is open: it gets its line end at exit.
bool plainLineOpen = false;

void endPlainLine()
{
    if (plainLineOpen)
        writeAll(stateNoAttach().outFd, "\n");
}

}  // namespace

void consoleRestoreFromSignal() { giveBackFromSignal(); }

int consoleRedrawFd() { return redrawPipe[0]; }

void consoleBell()
{
    ConsoleState& s = consoleState();
    if (s.outTerminal)
        writeAll(s.outFd, "\a");
}

void consoleAttach(int inFd, int outFd)
{
    restoreInput();
    drawnScreenFd.store(-1);
    ConsoleState& s = stateNoAttach();
    s = ConsoleState{};
    s.inFd = inFd;
    s.outFd = outFd;
    s.inTerminal = ::isatty(inFd) == 1;
    s.outTerminal = ::isatty(outFd) == 1;
    for (auto& line : s.cells)
        line.fill(Cell{' ', setColourAttr(0)});
    if (s.inTerminal)
        makeRaw(inFd);
    static bool exitHook = false;
    if ((s.inTerminal || s.outTerminal) && !exitHook) {
        exitHook = true;
        std::atexit(leaveTerminal);
    }
    attached() = true;
}

ConsoleState& consoleState()
{
    if (!attached()) {
        static const int screen = screenDescriptor();
        consoleAttach(0, screen);
        stateNoAttach().inputEnded = !inputAtStart;
    }
    return stateNoAttach();
}

bool outputIsTerminal() { return consoleState().outTerminal; }
bool inputIsTerminal() { return consoleState().inTerminal; }

void consoleRefresh()
{
    ConsoleState& s = consoleState();
    if (takeRedraw())
        s.drawn = false;
    if (!s.outTerminal)
        return;
    std::string out;
    if (!s.drawn)
        out = "\x1b[0m\x1b[2J";
    const CodePage& page = currentCodePage();
    int lastAttr = -1;
    for (int r = 0; r < kScreenRows; ++r) {
        // Redraw the row from its first to its last changed cell.
        int first = 0, last = kScreenCols - 1;
        if (s.drawn) {
            auto same = [&](int c) {
                return s.shown[r][c].ch == s.cells[r][c].ch && s.shown[r][c].attr == s.cells[r][c].attr;
            };
            while (first < kScreenCols && same(first))
                ++first;
            while (last > first && same(last))
                --last;
            if (first == kScreenCols)
                continue;
        }
        appendMove(out, r, first);
        for (int c = first; c <= last; ++c) {
            const Cell& cell = s.cells[r][c];
            if (cell.attr != lastAttr) {
                appendSgr(out, cell.attr);
                lastAttr = cell.attr;
            }
            appendUtf8(out, toUnicode(page, cell.ch));
            s.shown[r][c] = cell;
        }
    }
    s.drawn = true;
    if (s.row >= 0 && s.row < kScreenRows && s.col >= 0 && s.col < kScreenCols)
        appendMove(out, s.row, s.col);
    writeAll(s.outFd, out);
    drawnScreenFd.store(s.outFd);
}

void consolePlainWrite(std::string_view text)
{
    ConsoleState& s = consoleState();
    if (s.outTerminal || text.empty())
        return;
    writeAll(s.outFd, text);
    static const bool endsAtExit = std::atexit(endPlainLine) == 0;
    plainLineOpen = endsAtExit && text.back() != '\n';
}

}  // namespace rt
