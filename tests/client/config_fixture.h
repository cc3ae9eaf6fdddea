// Shared pieces of the profile and named-connection tests: a scratch directory,
// the client lock, and an error handler that records instead of quitting.
#pragma once

#include "platform/runtime/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {

struct SeenError {
    std::string subsystem;
    uint16_t subCode;
    std::string operation;
    std::string description;
};

// A fresh directory under /tmp, removed with its files.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes a file in the directory and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;

private:
    std::string path_;
};

// Records every error raised while it lives and answers with the default.
class ErrorRecorder {
public:
    ErrorRecorder();
    ~ErrorRecorder();
    const std::vector<SeenError>& Seen() const { return seen_; }

private:
    std::vector<SeenError> seen_;
    rt::ErrorHandler previous_;
};

}  // namespace kel::test
