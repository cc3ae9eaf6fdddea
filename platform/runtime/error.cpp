/*
 * Keeps the current error handler and a countdown of forced errorNew failures in function-local
 * statics, so both are set up before first use. launch() asks the handler for an answer and
 * replaces any answer the error's flags forbid with break. setErrorHandler swaps handlers, and the
 * default handler reports the error and quits.
 */
#include "platform/runtime/error.h"

#include "platform/runtime/vm.h"

#include <cstdio>

namespace rt {

namespace {

ErrorHandler& handler()
{
    static ErrorHandler h = defaultErrorHandler;
    return h;
}

int& errorNewFailures()
{
    static int n = 0;
    return n;
}

bool permitted(uint16_t answer, uint16_t flags)
{
    switch (answer) {
    case kAnswerRetry: return flags & kErrCanRetry;
    case kAnswerDefault: return flags & kErrCanDefault;
    case kAnswerBreak: return true;
    default: return false;
    }
}

}  // namespace

ErrorPtr errorNew()
{
    if (errorNewFailures() > 0) {
        --errorNewFailures();
        return nullptr;
    }
    return std::make_unique<ErrorObject>();
}

void failErrorNew(int count) { errorNewFailures() = count; }

uint16_t launch(ErrorObject& e)
{
    // Calling through the copy keeps the std::function alive while it runs, even if the handler
    // calls setErrorHandler.
    ErrorHandler h = handler();  // a handler may replace itself
    uint16_t answer = h(e);
    // Break is always allowed, retry needs kErrCanRetry and default needs kErrCanDefault; any
    // other answer becomes break. For example, answer 1 with flags 0x0004 becomes 0xFFFF.
    return permitted(answer, e.flags) ? answer : kAnswerBreak;
}

ErrorHandler setErrorHandler(ErrorHandler h)
{
    ErrorHandler old = handler();
    handler() = h ? std::move(h) : ErrorHandler(defaultErrorHandler);
    return old;
}

std::string errorLine(const ErrorObject& e)
{
    std::string line = "Error " + e.subsystem + "/" + std::to_string(e.subCode) + "  " + e.description;
    const std::string& what = e.filename.empty() ? e.operation : e.filename;
    if (!what.empty())
        line += ": " + what;
    return line;
}

uint16_t defaultErrorHandler(ErrorObject& e)
{
    std::string line = errorLine(e);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (FILE* log = std::fopen("error.log", "a")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
    setErrorLevel(1);
    quit();
    return kAnswerBreak;
}

}  // namespace rt
