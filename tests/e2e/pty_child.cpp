/*
 * Runs a program on a fresh pseudo-terminal through a forked session leader. Start opens the
 * terminal and forks the leader, which takes the slave as its controlling terminal and forks the
 * program into a foreground process group of its own. The leader reports the program's pid, then
 * its wait status, over a close-on-exec pipe. The test drives the program through the master side
 * and gathers its output in `seen`. Each wait reads the terminal so the program never blocks on
 * it.
 */
#include "pty_child.h"

#include "child.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The limit that ReadTerminalUntil, WaitStopped and WaitStatus each wait.
constexpr auto kBound = std::chrono::seconds(10);

// In the program's process, before it starts: a process group of its own in the
// terminal's foreground, the default action for the signals a terminal and a job
// control send, no signal blocked and no core file.
void BecomeForegroundJob()
{
    ::setpgid(0, 0);
    // SIGTTOU stays blocked across tcsetpgrp, because a process outside the foreground group that
    // calls it would otherwise be stopped.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);
    ::tcsetpgrp(0, ::getpid());
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH, SIGHUP, SIGTERM, SIGPIPE})
        ::signal(sig, SIG_DFL);
    // Clearing the mask lifts the blocked SIGTTOU and any inherited block, so the program starts
    // with every signal deliverable.
    sigemptyset(&mask);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

// The session leader: runs the program as its foreground job, reports its pid and, once it
// ended, its wait status; a stop is no end.
[[noreturn]] void Lead(int slave, int report, const char* dir, const char* path, char** argv, char** envp)
{
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    // The program inherits the terminal as its stdin, stdout and stderr; the test still holds its
    // own slave descriptor.
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2(slave, fd);
    ::close(slave);
    // Exiting without a report closes the pipe, so Start's read gets 0 bytes and Start fails.
    if (::chdir(dir) != 0)
        ::_exit(126);
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(report);
        BecomeForegroundJob();
        ::execve(path, argv, envp);
        ::_exit(127);
    }
    // A failed fork still writes its -1, so Start sees pid <= 0 and fails.
    if (::write(report, &program, sizeof program) != sizeof program || program < 0)
        ::_exit(1);
    int status = 0;
    // Without WUNTRACED this returns only when the program ends, so a stop (Ctrl-Z) is never
    // reported as an end. EINTR is retried.
    while (::waitpid(program, &status, 0) != program)
        if (errno != EINTR)
            ::_exit(1);
    ::_exit(::write(report, &status, sizeof status) == sizeof status ? 0 : 1);
}

}  // namespace

PtyChild::~PtyChild()
{
    // The program is killed first, so the leader's waitpid returns and reaping the leader cannot
    // hang.
    if (pid > 0)
        ::kill(pid, SIGKILL);
    if (leader > 0)
        ::waitpid(leader, nullptr, 0);
    for (int fd : {master, slave, status})
        if (fd >= 0)
            ::close(fd);
}

bool PtyChild::Start(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                     const std::map<std::string, std::string>& env, int rows, int cols)
{
    std::map<std::string, std::string> all = env;
    // emplace keeps a TERM the caller gave.
    all.emplace("TERM", "xterm");
    std::vector<std::string> envText = ChildEnvironment(all);
    std::vector<std::string> argText{path};
    argText.insert(argText.end(), args.begin(), args.end());
    // These point into envText and argText, which stay alive here until the child has used them.
    std::vector<char*> envp = ExecArray(envText), argv = ExecArray(argText);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    int report[2];
    // modes is read before the fork, so it holds the terminal's modes before the program could
    // change them.
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0 || ::tcgetattr(slave, &modes) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0)
        return false;
    leader = ::fork();
    if (leader == 0) {
        ::close(master);
        ::close(report[0]);
        Lead(slave, report[1], dir.c_str(), path.c_str(), argv.data(), envp.data());
    }
    ::close(report[1]);
    status = report[0];
    // Blocks until the leader writes the pid or exits.
    return leader > 0 && ::read(status, &pid, sizeof pid) == sizeof pid && pid > 0;
}

bool PtyChild::ReadUntil(const std::string& want, size_t from) { return ReadTerminalUntil(master, seen, want, from); }

void PtyChild::Drain()
{
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    // Stops at the first 50 ms without data, so each call also paces the wait loops.
    for (ssize_t n; ::poll(&p, 1, 50) > 0 && (n = ::read(master, buf, sizeof buf)) > 0;)
        seen.append(buf, size_t(n));
}

void PtyChild::Keys(const std::string& keys)
{
    size_t done = 0;
    while (done < keys.size()) {
        const ssize_t n = ::write(master, keys.data() + done, keys.size() - done);
        // A short write goes on from where it stopped; a failed write ends silently.
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void PtyChild::Resize(int rows, int cols)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master, TIOCSWINSZ, &size);
}

bool PtyChild::WaitStopped()
{
    const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    for (const auto deadline = Clock::now() + kBound; Clock::now() < deadline;) {
        const std::string stat = ReadFile(statPath);
        // rfind skips a ") " inside the name. For "123 (prog) T ...", end is 9 and stat[11] is 'T'
        // (stopped); 't' is a tracing stop.
        const size_t end = stat.rfind(") ");  // the state follows the name in parentheses
        if (end != std::string::npos && end + 2 < stat.size() && (stat[end + 2] == 'T' || stat[end + 2] == 't'))
            return true;
        Drain();
    }
    return false;
}

std::optional<int> PtyChild::WaitStatus()
{
    for (const auto deadline = Clock::now() + kBound; Clock::now() < deadline;) {
        pollfd p{status, POLLIN, 0};
        int st = 0;
        if (::poll(&p, 1, 0) > 0 && ::read(status, &st, sizeof st) == sizeof st) {
            // Forgetting the pid keeps the destructor from killing a pid that may be reused. The
            // leader exits right after its report, so it is reaped here.
            pid = -1;
            ::waitpid(leader, nullptr, 0);
            leader = -1;
            // Picks up what the program wrote just before it ended.
            Drain();
            return st;
        }
        Drain();
    }
    return std::nullopt;
}

int PtyChild::Wait()
{
    const std::optional<int> st = WaitStatus();
    // -1 also when the program died of a signal.
    return st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
}

bool SameModes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

bool ReadTerminalUntil(int master, std::string& seen, const std::string& want, size_t from)
{
    const auto deadline = Clock::now() + kBound;
    while (seen.find(want, from) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{master, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) < 0)
            return false;
        char buf[4096];
        // After a poll that timed out nothing is read, and the next turn finds no time left.
        const ssize_t n = p.revents ? ::read(master, buf, sizeof buf) : 0;
        if (n < 0)
            return false;
        seen.append(buf, size_t(n));
    }
    return true;
}

std::vector<char*> ExecArray(std::vector<std::string>& text)
{
    std::vector<char*> p;
    for (auto& t : text)
        p.push_back(t.data());
    // The execve arrays end in a null pointer. Each pointer stays valid only while `text` is not
    // changed.
    p.push_back(nullptr);
    return p;
}
