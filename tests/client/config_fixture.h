// Shared pieces of the profile and named-connection tests: a scratch directory,
// the client lock, and an error handler that records instead of quitting.
#pragma once

#include "platform/runtime/error.h"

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

// A registry file named by KELREGISTRY while it lives.
class RegistryFile {
public:
    RegistryFile(const ScratchDir& dir, const std::string& text);
    ~RegistryFile();
    void Replace(const std::string& text) const;
    std::string Text() const;

private:
    const ScratchDir& dir_;
};

// A connection editor "kelconed.exe" on PATH while it lives: a script that
// notes its arguments, copies the registry text prepared for its n-th run over
// the registry file and exits with the code prepared for that run (2 when none).
class FakeEditor {
public:
    explicit FakeEditor(const ScratchDir& dir);
    ~FakeEditor();
    // What the n-th run (from 1) does.
    void OnRun(int n, int exitCode, const std::string& registryText = "") const;
    // The arguments of every run so far, one line each.
    std::vector<std::string> Runs() const;
    // Hides the editor: PATH holds only an empty directory.
    void Remove() const;

private:
    const ScratchDir& dir_;
    std::string savedPath_;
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
