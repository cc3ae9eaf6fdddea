// Real time: a logged-in client that stays idle gets one keep-alive frame to the
// server 40 to 46 seconds after its last frame. Runs about 50 seconds (label slow).
#include "client/session/session_state.h"
#include "client/startup/client_module.h"
#include "client/timer/timer.h"
#include "client/transport/net.h"
#include "platform/runtime/error.h"
#include "platform/runtime/set.h"
#include "server/server.h"
#include "tests/win32/watchdog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Looks up a runtime function by name and calls it with `args`; an unknown name fails the test and
// returns an empty Item without calling anything.
rt::Item Call(const char* name, std::vector<rt::Item> args = {})
{
    rt::Function fn = rt::findFunction(name);
    EXPECT_NE(fn, nullptr) << name;
    return fn ? rt::call(fn, args) : rt::Item();
}

// One line of the server's frame log: "<UTC time with ms> #<conn> <len> <hex bytes>".
struct LoggedFrame {
    double seconds = 0;  // seconds since the start of the day
    std::string frame;   // "#1 2 00 02"
};

// Keeps only lines that have a blank and start with a timestamp whose hour, minute, second and
// millisecond all parse; every other line is skipped.
std::vector<LoggedFrame> ReadFrameLog(const std::string& path)
{
    std::vector<LoggedFrame> frames;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        int h = 0, m = 0, s = 0, ms = 0;
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || std::sscanf(line.c_str(), "%*d-%*d-%*dT%d:%d:%d.%dZ", &h, &m, &s, &ms) != 4)
            continue;
        // For example, "…T10:00:05.250Z #1 2 00 02" gives 36005.25 seconds and the frame "#1 2 00
        // 02".
        frames.push_back({h * 3600.0 + m * 60.0 + s + ms / 1000.0, line.substr(blank + 1)});
    }
    return frames;
}

class KeepAliveE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::resetModules();
        rt::registerModule(kel::ClientModule());
        kel::Session() = kel::SessionState{};
        // Each error is recorded as "subsystem/sub-code operation" and answered with break, so the
        // test can check at the end that none was raised.
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e.subsystem + "/" + std::to_string(e.subCode) + " " + e.operation);
            return rt::kAnswerBreak;
        });
        Call("KELPREINIT");
        Call("KELINITIAL");
        // The process id keeps runs in separate files, and any old file is removed before the
        // server writes to it.
        logPath_ = ::testing::TempDir() + "keepalive_e2e_" + std::to_string(::getpid()) + ".log";
        std::remove(logPath_.c_str());
    }
    void TearDown() override
    {
        // The server goes first; then the client's timer and connection stop, and session,
        // handler, sets and modules are reset so the next test starts clean.
        server_.reset();
        kel::TimerStop();
        kel::NetClose();
        kel::NetCleanup();
        kel::Session() = kel::SessionState{};
        rt::setErrorHandler({});
        rt::resetSets();
        rt::resetModules();
        std::remove(logPath_.c_str());
    }

    std::unique_ptr<kelsrv::Server> server_;
    std::vector<std::string> errors_;
    std::string logPath_;
    // Ninety seconds leaves room for the 50-second sleep plus the log-in and teardown.
    Watchdog watchdog_{std::chrono::seconds(90)};
};

TEST_F(KeepAliveE2E, IdleConnectionGetsOneKeepAliveFortyToFortySixSecondsAfterItsLastFrame)
{
    kelsrv::ServerConfig config;
    // With port 0 the server picks a port, which is read back through Port().
    config.port = 0;
    config.logPath = logPath_;
    server_ = std::make_unique<kelsrv::Server>(config);
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
    char port[8];
    // KELLOGIN takes the port as hexadecimal text, so port 5000 becomes "1388".
    std::snprintf(port, sizeof port, "%X", server_->Port());
    rt::Item r = Call("KELLOGIN", {rt::Item::text(""), rt::Item::text("127.0.0.1"), rt::Item::text(port),
                                   rt::Item::text("ANNA"), rt::Item::text("pw"), rt::Item::text("DS")});
    ASSERT_EQ(r.asLong(), 0);

    // Fifty seconds is past the 46-second bound, and the log is read before KELDISCONN, so frames
    // sent while disconnecting are not counted.
    std::this_thread::sleep_for(std::chrono::seconds(50));
    const std::vector<LoggedFrame> frames = ReadFrameLog(logPath_);
    Call("KELDISCONN");

    const std::string keepAlive = "#1 2 00 02";
    double lastClientFrame = -1;
    std::vector<double> keepAlives;
    // Only frames logged before the first keep-alive can set lastClientFrame; later ones are
    // ignored.
    for (const LoggedFrame& f : frames) {
        if (f.frame == keepAlive)
            keepAlives.push_back(f.seconds);
        else if (keepAlives.empty())
            lastClientFrame = f.seconds;
    }
    ASSERT_GE(lastClientFrame, 0) << "the log-in is in the frame log";
    ASSERT_EQ(keepAlives.size(), 1u);
    double after = keepAlives[0] - lastClientFrame;
    // A keep-alive at 20.0 after a last frame at 86380.0 gives -86360, plus 86400, which is 40
    // seconds.
    if (after < 0)
        after += 86400;  // across midnight UTC
    EXPECT_GE(after, 40.0);
    EXPECT_LE(after, 46.0);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

}  // namespace
