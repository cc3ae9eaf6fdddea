#include "platform/runtime/console/keyboard.h"

#include "platform/runtime/codepage.h"
#include "platform/runtime/console/terminal.h"
#include "platform/runtime/interrupt.h"
#include "platform/runtime/vm.h"

#include <cerrno>
#include <poll.h>
#include <string_view>
#include <unistd.h>

namespace rt {

namespace {

// How far apart the bytes of one escape sequence or UTF-8 character may arrive.
constexpr int kSequenceWaitMs = 50;

enum class Wait {
    Readable,
    TimedOut,
    Interrupted,
};

// Waits up to timeoutMs for input or a stop signal; draws the screen again meanwhile when
// a resize or going on after a stop asks for it.
Wait waitInput(int fd, int timeoutMs)
{
    pollfd p[3] = {{fd, POLLIN, 0}, {interruptWakeFd(), POLLIN, 0}, {consoleRedrawFd(), POLLIN, 0}};
    for (;;) {
        if (interruptPending())
            return Wait::Interrupted;
        int n = ::poll(p, 3, timeoutMs);  // a descriptor of -1 is left out
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0 && p[1].revents != 0)
            return Wait::Interrupted;
        if (n > 0 && p[2].revents != 0) {
            consoleRefresh();
            if (p[0].revents == 0)
                continue;
        }
        return n > 0 ? Wait::Readable : Wait::TimedOut;
    }
}

// Waits up to timeoutMs for the next byte of a key: true readable.
bool waitReadable(int fd, int timeoutMs) { return waitInput(fd, timeoutMs) == Wait::Readable; }

// One byte: its value, or -1 at the end of the input or on an error.
int readByte(int fd)
{
    unsigned char b;
    for (;;) {
        ssize_t n = ::read(fd, &b, 1);
        if (n == 1)
            return b;
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

int sequenceKey(std::string_view seq)
{
    struct Entry {
        std::string_view seq;
        int key;
    };
    static const Entry table[] = {
        {"[A", kKeyUp},       {"[B", kKeyDown}, {"[C", kKeyRight}, {"[D", kKeyLeft},  {"[H", kKeyHome},
        {"[F", kKeyEnd},      {"OA", kKeyUp},   {"OB", kKeyDown},  {"OC", kKeyRight}, {"OD", kKeyLeft},
        {"OH", kKeyHome},     {"OF", kKeyEnd},  {"[1~", kKeyHome}, {"[7~", kKeyHome}, {"[4~", kKeyEnd},
        {"[8~", kKeyEnd},     {"[2~", kKeyIns}, {"[3~", kKeyDel},  {"[5~", kKeyPgUp}, {"[6~", kKeyPgDn},
        {"[Z", kKeyShiftTab},
    };
    for (const Entry& e : table)
        if (e.seq == seq)
            return e.key;
    return 0;
}

// After ESC: a lone ESC is the Esc key, else the sequence's key (0 for one unknown).
int escapeKey(int fd)
{
    if (!waitReadable(fd, kSequenceWaitMs))
        return kKeyEsc;
    std::string seq;
    int b = readByte(fd);
    if (b != '[' && b != 'O')
        return kKeyEsc;
    seq.push_back(static_cast<char>(b));
    while (seq.size() < 8 && waitReadable(fd, kSequenceWaitMs)) {
        b = readByte(fd);
        if (b < 0)
            break;
        seq.push_back(static_cast<char>(b));
        if (b >= 0x40 && b <= 0x7E)
            break;
    }
    return sequenceKey(seq);
}

// Typed bytes that are no key: a character the current code page lacks, or bytes that
// are no character.
constexpr int kNoCharacter = -3;

// After the first byte of a UTF-8 character: the character's byte in the current
// code page, kNoCharacter when the page lacks it or the bytes are no character.
int utf8Key(int fd, int first)
{
    int extra = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : 1;
    char32_t ch = static_cast<char32_t>(first & (0x3F >> extra));
    for (int i = 0; i < extra; ++i) {
        if (!waitReadable(fd, kSequenceWaitMs))
            return kNoCharacter;
        int b = readByte(fd);
        if (b < 0 || (b & 0xC0) != 0x80)
            return kNoCharacter;
        ch = (ch << 6) | static_cast<char32_t>(b & 0x3F);
    }
    int byte = fromUnicode(currentCodePage(), ch);
    return byte >= 128 ? byte : kNoCharacter;
}

// The key that begins with byte b, 0 when it is none we know. A terminal sends
// text in UTF-8; a character is a key only when the current code page has it.
int decodeKey(int fd, int b)
{
    if (b == 27)
        return escapeKey(fd);
    if (b >= 0xC0)
        return utf8Key(fd, b);
    if (b >= 0x80)
        return kNoCharacter;  // a stray continuation byte
    if (b == 127)
        return kKeyBackspace;
    if (b == 10)
        return kKeyEnter;
    return b;
}

// The next key, 0 when none came in time, -1 at the end of the input, kInterrupted when a
// stop signal came first.
constexpr int kInterrupted = -2;

int terminalKey(int fd, int timeoutMs)
{
    for (;;) {
        Wait w = waitInput(fd, timeoutMs);
        if (w != Wait::Readable)
            return w == Wait::Interrupted ? kInterrupted : 0;
        int b = readByte(fd);
        if (b < 0)
            return -1;
        int key = decodeKey(fd, b);
        if (key == kNoCharacter) {
            consoleBell();  // refused: nothing is entered
            key = 0;
        }
        if (key != 0 || timeoutMs == 0)
            return key;
    }
}

int streamKey(int fd, int timeoutMs)
{
    Wait w = waitInput(fd, timeoutMs);
    if (w != Wait::Readable)
        return w == Wait::Interrupted ? kInterrupted : 0;
    int b = readByte(fd);
    return b == 10 ? kKeyEnter : b;
}

}  // namespace

int inkey(int timeoutMs)
{
    ConsoleState& s = consoleState();
    if (s.inputEnded)
        return 0;
    int key = s.inTerminal ? terminalKey(s.inFd, timeoutMs) : streamKey(s.inFd, timeoutMs);
    if (key == kInterrupted) {
        // The runtime quits here; where it goes on instead, every later wait ends at once.
        atSafePoint();
        s.inputEnded = true;
        return 0;
    }
    if (key < 0) {
        s.inputEnded = true;
        return 0;
    }
    return key;
}

bool inputEnded() { return consoleState().inputEnded; }

std::string waitKey()
{
    qout("Press any key to continue...");
    int key;
    do
        key = inkey(kWaitForever);
    while (key == 0 && !inputEnded());
    if (key == 0)
        return {};
    std::string k(1, static_cast<char>(key));
    if (key >= 32 && key <= 255)
        qqout(k);
    return k;
}

}  // namespace rt
