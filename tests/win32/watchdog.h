// Ends the test process when a blocking test hangs: when it overruns its bound, or, for
// a test that reports its progress, when no progress comes within the bound. A slow run
// that keeps making progress goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : limit_(limit), deadline_(std::chrono::steady_clock::now() + limit), thread_([this] { Watch(); })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    // The test made progress: the bound counts from now.
    void Progress()
    {
        std::lock_guard lock(m_);
        deadline_ = std::chrono::steady_clock::now() + limit_;
    }

private:
    void Watch()
    {
        std::unique_lock lock(m_);
        while (!cv_.wait_until(lock, deadline_, [this] { return done_; })) {
            if (std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "watchdog: test made no progress for %llds\n",
                             static_cast<long long>(limit_.count()));
                std::abort();
            }
        }
    }

    const std::chrono::seconds limit_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};
