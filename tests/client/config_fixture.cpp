/*
 * Shared test fixtures: a client lock that is initialised during static initialisation, a
 * temporary directory, a registry file named by KELREGISTRY, a fake editor script put first on
 * PATH, and an error handler that records errors. RegistryFile and FakeEditor keep a reference to
 * a ScratchDir and do all their file work through it, so the directory must outlive them. Each
 * fixture undoes its environment change in its destructor.
 */
#include "config_fixture.h"

#include "client/timer/client_lock.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <stdlib.h>

namespace kel::test {

namespace {

// The client lock exists once per process, before any client function runs.
const bool kLockReady = [] {
    // Runs during static initialisation, before any test body, because it sets the initialiser of
    // kLockReady.
    ClientLockInit();
    return true;
}();

}  // namespace

ScratchDir::ScratchDir()
{
    (void)kLockReady;
    // mkdtemp fills in the six X characters in place. On failure path_ stays empty.
    char pattern[] = "/tmp/kelcfgXXXXXX";
    if (mkdtemp(pattern))
        path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    // An empty path means mkdtemp failed, so nothing is removed.
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const
{
    const std::string file = path_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::string ScratchDir::Read(const std::string& name) const
{
    std::ostringstream out;
    // A file that does not exist yields an empty string. Runs relies on this before the first run.
    out << std::ifstream(path_ + "/" + name, std::ios::binary).rdbuf();
    return out.str();
}

RegistryFile::RegistryFile(const ScratchDir& dir, const std::string& text) : dir_(dir)
{
    Replace(text);
    // Set only after the file exists, so a reader of KELREGISTRY always finds it.
    setenv("KELREGISTRY", (dir_.Path() + "/registry.txt").c_str(), 1);
}

RegistryFile::~RegistryFile() { unsetenv("KELREGISTRY"); }

void RegistryFile::Replace(const std::string& text) const { dir_.Write("registry.txt", text); }

std::string RegistryFile::Text() const { return dir_.Read("registry.txt"); }

FakeEditor::FakeEditor(const ScratchDir& dir) : dir_(dir)
{
    const char* path = getenv("PATH");
    savedPath_ = path ? path : "";
    const std::string d = dir_.Path();
    std::filesystem::create_directory(d + "/bin");
    std::filesystem::create_directory(d + "/empty");
    // The script sets its own PATH so that wc, cp and cat are still found after Remove. n is the
    // line count after appending, so the first run is 1. A missing runN.exit gives exit 2.
    const std::string script = dir_.Write("bin/kelconed.exe", "#!/bin/sh\n"
                                                              "PATH=/usr/bin:/bin\n"
                                                              "echo \"$*\" >> '" +
                                                                  d +
                                                                  "/runs'\n"
                                                                  "n=$(wc -l < '" +
                                                                  d +
                                                                  "/runs')\n"
                                                                  "[ -f '" +
                                                                  d + "/run'$n'.reg' ] && cp '" + d +
                                                                  "/run'$n'.reg' \"$KELREGISTRY\"\n"
                                                                  "[ -f '" +
                                                                  d + "/run'$n'.exit' ] && exit $(cat '" + d +
                                                                  "/run'$n'.exit')\n"
                                                                  "exit 2\n");
    // owner_all makes the script executable by its owner only.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Prepending puts this kelconed.exe ahead of any other on the saved PATH.
    setenv("PATH", (d + "/bin:" + savedPath_).c_str(), 1);
}

FakeEditor::~FakeEditor() { setenv("PATH", savedPath_.c_str(), 1); }

void FakeEditor::OnRun(int n, int exitCode, const std::string& registryText) const
{
    dir_.Write("run" + std::to_string(n) + ".exit", std::to_string(exitCode));
    // Empty text writes no .reg file, so that run leaves the registry file as it was.
    if (!registryText.empty())
        dir_.Write("run" + std::to_string(n) + ".reg", registryText);
}

std::vector<std::string> FakeEditor::Runs() const
{
    std::vector<std::string> runs;
    std::istringstream in(dir_.Read("runs"));
    for (std::string line; std::getline(in, line);)
        runs.push_back(line);
    return runs;
}

// The destructor still restores the PATH saved at construction.
void FakeEditor::Remove() const { setenv("PATH", (dir_.Path() + "/empty").c_str(), 1); }

ErrorRecorder::ErrorRecorder()
{
    // The previous handler is kept so the destructor can reinstate it.
    previous_ = rt::setErrorHandler([this](rt::ErrorObject& e) -> uint16_t {
        seen_.push_back({e.subsystem, e.subCode, e.operation, e.description});
        return rt::kAnswerDefault;
    });
}

ErrorRecorder::~ErrorRecorder() { rt::setErrorHandler(previous_); }

}  // namespace kel::test
