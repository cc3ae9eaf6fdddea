/*
 * Writes each message box as a single stderr line, unless the test switch makes the box fail.
 */
#include "platform/win32/msgbox.h"

#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <string>

namespace w32 {

namespace {

std::atomic<bool> showFails{false};

void AppendOnOneLine(std::string& line, const char* text)
{
    // A null text or caption counts as empty.
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
        line += (*p == '\n' || *p == '\r') ? ' ' : *p;
}

}  // namespace

int MessageBox(const char* text, const char* caption, unsigned type)
{
    // The switch is checked before anything is built or written.
    if (showFails)
        return 0;
    std::string line;
    AppendOnOneLine(line, caption);
    line += ": ";
    AppendOnOneLine(line, text);
    line += '\n';
    // Built first and written whole, so lines from different threads do not mix.
    for (std::size_t done = 0; done < line.size();) {
        ssize_t n = ::write(2, line.data() + done, line.size() - done);
        // An interrupted write is retried. A partial write goes on from the byte after the last
        // one written.
        if (n < 0 && errno == EINTR)
            continue;
        // Any other write error reports the box as not shown.
        if (n < 0)
            return 0;
        done += static_cast<std::size_t>(n);
    }
    return IDOK;
}

void SetMessageBoxFails(bool fails) { showFails = fails; }

}  // namespace w32
