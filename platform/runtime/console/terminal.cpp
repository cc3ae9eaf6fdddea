#include "platform/runtime/console/terminal.h"

#include "platform/runtime/codepage.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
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

// The input terminal's settings before the console made it raw.
struct SavedInput {
    int fd = -1;
    termios settings{};
};

// At namespace scope: a signal handler may read it before the console is first used.
SavedInput savedInputState;

SavedInput& savedInput() { return savedInputState; }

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
    // A fault happens again when the handler returns; a sent signal is sent again.
    if (info->si_code <= 0)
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
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        // A signal ignored from the start (SIGQUIT of a background job, say) stays ignored.
        if (::sigaction(kFatalSignals[i], nullptr, &previousAction[i]) == 0 && previousAction[i].sa_handler != SIG_IGN)
            ::sigaction(kFatalSignals[i], &action, nullptr);
    }
}

// Raw mode: keys arrive one by one, unechoed; Ctrl-C still interrupts.
void makeRaw(int fd)
{
    catchFatalSignals();
    SavedInput& saved = savedInput();
    if (::tcgetattr(fd, &saved.settings) != 0)
        return;
    termios raw = saved.settings;
    raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) == 0)
        saved.fd = fd;
}

void restoreInput()
{
    SavedInput& saved = savedInput();
    if (saved.fd >= 0)
        ::tcsetattr(saved.fd, TCSANOW, &saved.settings);
    saved.fd = -1;
}

void leaveTerminal()
{
    restoreInput();
    ConsoleState& s = stateNoAttach();
    if (!s.outTerminal || !s.drawn)
        return;
    std::string out = "\x1b[0m";
    appendMove(out, kScreenRows - 1, 0);
    out += "\r\n";
    writeAll(s.outFd, out);
}

// The plain output's last line is open: it gets its line end at exit.
bool plainLineOpen = false;

void endPlainLine()
{
    if (plainLineOpen)
        writeAll(stateNoAttach().outFd, "\n");
}

}  // namespace

void consoleRestoreFromSignal()
{
    const SavedInput& saved = savedInput();
    if (saved.fd >= 0)
        ::tcsetattr(saved.fd, TCSANOW, &saved.settings);
}

void consoleBell()
{
    ConsoleState& s = consoleState();
    if (s.outTerminal)
        writeAll(s.outFd, "\a");
}

void consoleAttach(int inFd, int outFd)
{
    restoreInput();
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
