// Locks end to end: this process and other client processes (lock_peer), each with its
// own connection to the stand-in server on 127.0.0.1, contend for the record and file
// locks of one table on both drivers. Each lock goes to one client only, and a client
// that ends lets its locks go.
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfuncs.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using e2e::Call;
using rt::Item;

constexpr int kRecords = 8;

kelsrv::Table Accounts()
{
    kelsrv::Table t;
    t.name = "ACCOUNTS";
    t.columns = {{"ID", kel::ColumnType::Int32, 9, 0, {}}, {"OWNER", kel::ColumnType::Character, 10, 0, {}}};
    for (int r = 1; r <= kRecords; ++r) {
        kelsrv::Record rec;
        rec.values.resize(2);
        rec.values[0].integer = r;
        rec.values[1].text = "owner " + std::to_string(r);
        t.records.push_back(std::move(rec));
    }
    return t;
}

// A lock_peer process: one command a line in, one answer a line out.
class PeerProcess {
public:
    PeerProcess()
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            char path[] = LOCK_PEER_PATH;
            char* argv[] = {path, nullptr};
            execve(path, argv, environ);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~PeerProcess()
    {
        Kill();
        close(to_);
        close(from_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    void Send(const std::string& command)
    {
        const std::string line = command + "\n";
        EXPECT_EQ(write(to_, line.data(), line.size()), ssize_t(line.size()));
    }
    // The next answer line; "timeout" when none comes within ten seconds.
    std::string Read()
    {
        std::string line;
        for (;;) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return "timeout";
            char ch = 0;
            if (read(from_, &ch, 1) != 1)
                return "ended";
            if (ch == '\n')
                return line;
            line += ch;
        }
    }
    std::string Ask(const std::string& command)
    {
        Send(command);
        return Read();
    }
    // Ends the process as a crash would: no log-out, the connection just drops.
    void Kill()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Ends it as an application ends: the EXIT step logs out.
    void Quit()
    {
        Send("quit");
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

class LocksE2E : public e2e::ServerTablesTest {
protected:
    void Start()
    {
        ServerTablesTest::Start(0, {Accounts()});
        char port[8];
        std::snprintf(port, sizeof port, "%X", server_->Port());
        port_ = port;
    }
    std::unique_ptr<PeerProcess> Peer(const std::string& driver)
    {
        auto p = std::make_unique<PeerProcess>();
        EXPECT_EQ(p->Ask("login " + port_), "0");
        EXPECT_EQ(p->Ask("use " + driver + " ACCOUNTS"), "T");
        return p;
    }
    void Use(const std::string& driver)
    {
        ASSERT_TRUE(rt::db::useArea(true, driver.c_str(), "ACCOUNTS", "", true, false));
    }
    static bool RLockOf(int n) { return Call("DBRLOCK", {Item::longNum(n)}).asLogical(); }
    static bool FLock() { return Call("FLOCK").asLogical(); }
    static bool HoldsFileLock() { return Call("DBINFO", {Item::integer(20)}).asLogical(); }
    static std::vector<long> LockList()
    {
        std::vector<long> out;
        const Item list = Call("DBRLOCKLIST");
        for (const Item& r : list.elements())
            out.push_back(long(r.asLong()));
        return out;
    }
    // Until `f` holds, as the server sees a connection end a moment after it drops.
    template <typename F>
    static bool Eventually(F f)
    {
        for (int i = 0; i < 250; ++i) {
            if (f())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string port_;
};

TEST_F(LocksE2E, RecordAndFileLocksGoToOneClientAtATime)
{
    Start();
    for (const std::string driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        Use(driver);
        auto b = Peer(driver);
        auto c = Peer(driver);
        // Record 3 goes to the first that asks.
        EXPECT_EQ(b->Ask("dbrlock 3"), "T");
        EXPECT_EQ(c->Ask("dbrlock 3"), "F");
        EXPECT_FALSE(RLockOf(3));
        Call("DBGOTO", {Item::longNum(4)});
        EXPECT_TRUE(Call("RLOCK").asLogical());
        EXPECT_EQ(b->Ask("dbrlock 4"), "F");
        EXPECT_EQ(c->Ask("flock"), "F");  // others hold record locks
        EXPECT_EQ(b->Ask("runlock 3"), "ok");
        EXPECT_EQ(c->Ask("dbrlock 3"), "T");
        EXPECT_FALSE(RLockOf(3));
        EXPECT_EQ(LockList(), std::vector<long>{4});
        EXPECT_EQ(c->Ask("list"), "3");
        EXPECT_EQ(b->Ask("list"), "");
#if KEL_RT_SLOTS == 100
        // Another's lock is named, this client's own is not; asking takes nothing.
        EXPECT_EQ(Call("DBRECORDINFO", {Item::integer(10), Item::longNum(3), Item::integer(2)})
                      .asText()
                      .rfind("KelSession", 0),
                  0u);
        EXPECT_TRUE(Call("DBRECORDINFO", {Item::integer(10), Item::longNum(4), Item::integer(2)}).isNil());
        EXPECT_EQ(LockList(), std::vector<long>{4});
        EXPECT_EQ(c->Ask("list"), "3");
#endif
        // The file lock: only while nobody else holds a lock, and then alone.
        Call("DBUNLOCK");
        EXPECT_EQ(c->Ask("unlock"), "ok");
        EXPECT_EQ(b->Ask("flock"), "T");
        EXPECT_EQ(b->Ask("isflock"), "T");
        EXPECT_FALSE(FLock());
        EXPECT_FALSE(HoldsFileLock());
        EXPECT_EQ(c->Ask("dbrlock 5"), "F");
        EXPECT_FALSE(RLockOf(2));
        EXPECT_EQ(b->Ask("unlock"), "ok");
        EXPECT_TRUE(FLock());
        EXPECT_TRUE(HoldsFileLock());
        // A record lock beside it keeps the file lock.
        EXPECT_TRUE(RLockOf(6));
        EXPECT_TRUE(HoldsFileLock());
        EXPECT_EQ(c->Ask("dbrlock 7"), "F");
        Call("DBUNLOCK");
        EXPECT_FALSE(HoldsFileLock());
        EXPECT_EQ(c->Ask("dbrlock 7"), "T");
        EXPECT_TRUE(errors_.empty());
        Call("DBCLOSEAREA");
    }
}

TEST_F(LocksE2E, ClientsAskingAtOnceGetOneGrant)
{
    Start();
    for (const std::string driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        std::vector<std::unique_ptr<PeerProcess>> peers;
        for (int i = 0; i < 3; ++i)
            peers.push_back(Peer(driver));
        for (const char* command : {"dbrlock 2", "flock"}) {
            for (auto& p : peers)
                p->Send(command);
            int granted = 0;
            for (auto& p : peers)
                granted += p->Read() == "T";
            EXPECT_EQ(granted, 1) << command;
            for (auto& p : peers)
                EXPECT_EQ(p->Ask("unlock"), "ok");
        }
    }
}

TEST_F(LocksE2E, AClientThatEndsLetsItsLocksGo)
{
    Start();
    for (const std::string driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        Use(driver);
        auto b = Peer(driver);
        auto c = Peer(driver);
        EXPECT_EQ(b->Ask("flock"), "T");
        EXPECT_FALSE(FLock());
        b->Kill();
        EXPECT_TRUE(Eventually([] { return FLock(); }));
        Call("DBUNLOCK");
        EXPECT_EQ(c->Ask("dbrlock 2"), "T");
        EXPECT_EQ(c->Ask("dbrlock 5"), "T");
        EXPECT_FALSE(RLockOf(2));
        c->Quit();
        EXPECT_TRUE(Eventually([] { return RLockOf(2); }));
        EXPECT_TRUE(RLockOf(5));
        EXPECT_EQ(LockList(), (std::vector<long>{2, 5}));
        Call("DBCLOSEAREA");
    }
}

}  // namespace
