// State that the connections of one server share.
#pragma once
#include "server/config.h"
#include "server/frame_log.h"
#include "server/server.h"
#include "server/store/catalogue.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelsrv {

struct ServerContext {
    explicit ServerContext(ServerConfig c)
        : config(std::move(c)), catalogue(config.tables), nextClientId(config.firstClientId)
    {}

    ServerConfig config;
    Catalogue catalogue;
    FrameLog log;
    std::atomic<uint16_t> nextClientId;
    std::atomic<unsigned> faultCandidates{0};  // answers of the fault's code sent so far
    uint16_t port = 0;

    // Client ids count up from the configured first one and wrap, skipping 0 and 0xFFFF
    // ("no client").
    uint16_t TakeClientId()
    {
        uint16_t id = 0;
        do
            id = nextClientId++;
        while (id == 0 || id == kel::kNoClient);
        return id;
    }

    mutable std::mutex mutex;  // guards everything below and config.canned
    Observations seen;
    int listenFd = -1;
    int wakeFd = -1;  // an eventfd: Stop writes it to wake the accept thread
    bool stopping = false;
    std::condition_variable stopped;  // wakes the accept thread's back-off when stopping
    std::vector<int> connectionFds;
    std::vector<int> refusedFds;  // connections beyond the cap, waiting for their refusal
    std::vector<std::thread> connectionThreads;
    std::vector<std::thread::id> finishedThreads;  // ended, not yet joined
    std::thread acceptThread;

    std::optional<Bytes> TakeCanned(uint16_t code)
    {
        std::lock_guard lock(mutex);
        auto it = config.canned.find(code);
        if (it == config.canned.end() || it->second.empty())
            return std::nullopt;
        Bytes answer = std::move(it->second.front());
        it->second.pop_front();
        return answer;
    }

    bool HasCanned(uint16_t code) const
    {
        std::lock_guard lock(mutex);
        auto it = config.canned.find(code);
        return it != config.canned.end() && !it->second.empty();
    }

    template <class F>
    void Observe(F&& f)
    {
        std::lock_guard lock(mutex);
        f(seen);
    }
};

// Serves one accepted connection until it ends; closes nothing (the caller owns the fd).
void ServeConnection(int fd, uint32_t id, ServerContext& ctx);
// Serves a connection beyond the cap up to its log-in, which is refused with a text that
// names the cap; closes nothing.
void RefuseConnection(int fd, uint32_t id, ServerContext& ctx);

}  // namespace kelsrv
