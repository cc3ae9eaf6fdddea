// Error objects and the error handler. launch() hands an error to the current
// handler and returns its answer: 0 default, 1 retry, 0xFFFF break. An answer the
// error's FLAGS do not permit never counts: launch() gives break for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rt {

enum ErrorFlag : uint16_t {
    kErrCanRetry = 0x0001,
    kErrCanSubstitute = 0x0002,
    kErrCanDefault = 0x0004,
};

enum Severity : uint16_t {
    kSevWarning = 1,
    kSevError = 2,
    kSevCatastrophic = 3
};

inline constexpr uint16_t kAnswerDefault = 0;
inline constexpr uint16_t kAnswerRetry = 1;
inline constexpr uint16_t kAnswerBreak = 0xFFFF;

// Generic codes the runtime itself uses.
inline constexpr uint16_t kGenUnsupported = 30;

struct ErrorObject {
    std::string description;
    std::string operation;
    std::string subsystem = "BASE";
    std::string filename;
    uint16_t genCode = 0;
    uint16_t subCode = 0;
    uint16_t osCode = 0;
    uint16_t severity = kSevError;
    uint16_t flags = 0;
    uint16_t tries = 0;
};

using ErrorPtr = std::unique_ptr<ErrorObject>;
using ErrorHandler = std::function<uint16_t(ErrorObject&)>;

// A new error object; nullptr when none can be made (see failErrorNew).
ErrorPtr errorNew();

uint16_t launch(ErrorObject& e);

// Installs a handler and returns the one it replaces. An empty handler restores
// the default one.
ErrorHandler setErrorHandler(ErrorHandler h);

// The default handler offers only "Quit": it writes
// "Error <SUBSYSTEM>/<SUBCODE>  <DESCRIPTION>: <FILENAME>" (": <OPERATION>" when the
// error names no file) to stderr, appends the same line to error.log in the working
// directory, sets the error level to 1 and quits.
uint16_t defaultErrorHandler(ErrorObject& e);

// The line the default handler writes.
std::string errorLine(const ErrorObject& e);

// Test seam: the next `count` calls of errorNew() fail.
void failErrorNew(int count);

}  // namespace rt
