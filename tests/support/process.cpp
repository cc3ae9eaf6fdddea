/*
 * Runs the server binary as a child process and counts the threads of this process from /proc. The
 * constructor makes a private temporary directory, starts the child with port 0 and a port file,
 * and then polls the file until the child writes its port there. The destructor stops the child
 * with SIGTERM, waits for it, and removes the port file and the directory.
 */
#include "tests/support/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kel::test {
namespace {

std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

KelsrvProcess::KelsrvProcess(const std::string& path, const std::vector<std::string>& options)
{
    if (!::mkdtemp(dir_))
        return;
    portFile_ = std::string(dir_) + "/port";
    std::vector<std::string> args = {path, "--port", "0", "--port-file", portFile_};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // pid_ goes back to 0 so that the destructor neither signals nor waits on a child that was
    // never started.
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = 0;
        return;
    }
    std::string port;
    // 500 tries 10 ms apart give the child about five seconds to write its port; if nothing
    // appears, port_ stays 0.
    for (int i = 0; i < 500 && port.empty(); ++i) {
        port = FileText(portFile_);
        if (port.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    port_ = port.empty() ? 0 : static_cast<uint16_t>(std::stoi(port));
}

KelsrvProcess::~KelsrvProcess()
{
    if (pid_) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!portFile_.empty()) {
        ::unlink(portFile_.c_str());
        ::rmdir(dir_);
    }
}

int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return 0;
}

}  // namespace kel::test
