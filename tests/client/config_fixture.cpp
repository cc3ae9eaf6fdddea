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
    ClientLockInit();
    return true;
}();

}  // namespace

ScratchDir::ScratchDir()
{
    (void)kLockReady;
    char pattern[] = "/tmp/kelcfgXXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const
{
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::string ScratchDir::Read(const std::string& name) const
{
    std::ostringstream out;
    out << std::ifstream(path_ + "/" + name, std::ios::binary).rdbuf();
    return out.str();
}

ErrorRecorder::ErrorRecorder()
{
    previous_ = rt::setErrorHandler([this](rt::ErrorObject& e) -> uint16_t {
        seen_.push_back({e.subsystem, e.subCode, e.operation, e.description});
        return rt::kAnswerDefault;
    });
}

ErrorRecorder::~ErrorRecorder() { rt::setErrorHandler(previous_); }

}  // namespace kel::test
