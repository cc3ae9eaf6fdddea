// Processes around a test: kelsrv run as its own process, and the number of threads of
// this one (a fork copies only the calling thread, with whatever locks the others hold).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kel::test {

// kelsrv at `path` on a free loopback port with the given options, stopped when it dies.
class KelsrvProcess {
public:
    KelsrvProcess(const std::string& path, const std::vector<std::string>& options);
    ~KelsrvProcess();
    KelsrvProcess(const KelsrvProcess&) = delete;
    KelsrvProcess& operator=(const KelsrvProcess&) = delete;

    // 0 when kelsrv did not start.
    uint16_t Port() const { return port_; }

private:
    char dir_[32] = "/tmp/kelsrv-proc-XXXXXX";
    std::string portFile_;
    pid_t pid_ = 0;
    uint16_t port_ = 0;
};

// Threads of this process, from /proc/self/status.
int ThreadCount();

}  // namespace kel::test
