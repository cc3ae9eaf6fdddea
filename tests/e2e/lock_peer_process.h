// A lock_peer process (another client with a connection of its own): one command a line
// in, one answer a line out.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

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
    // Stops the process where it stands (SIGSTOP), and waits until it has stopped.
    void Pause()
    {
        kill(pid_, SIGSTOP);
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, WUNTRACED), pid_);
        EXPECT_TRUE(WIFSTOPPED(status));
    }
    void Resume() { kill(pid_, SIGCONT); }
    // Logs in to the server at `port` (hexadecimal) and opens `table` shared with `driver`.
    void LogInAndUse(const std::string& port, const std::string& driver, const std::string& table)
    {
        ASSERT_EQ(Ask("login " + port), "0");
        ASSERT_EQ(Ask("use " + driver + " " + table), "T");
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

}  // namespace e2e
