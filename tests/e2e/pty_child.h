// A program on a pseudo-terminal of its own, started as a shell starts a job: a session
// leader takes the terminal as its controlling terminal and runs the program in a process
// group of its own in the foreground, so that the terminal's keys signal the program and a
// stop (Ctrl-Z) stops it. The test keeps the terminal's slave side open to read its modes
// and its input queue.
#pragma once

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct PtyChild {
    pid_t pid = -1;     // the program
    pid_t leader = -1;  // the session leader, its parent
    int master = -1;
    int slave = -1;
    int status = -1;   // from the leader: the program's pid, then its wait status
    std::string seen;  // what the program wrote on the terminal
    termios modes{};   // the terminal's modes before the program started

    PtyChild() = default;
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;
    ~PtyChild();

    // Starts `path` with `args` in `dir` on a terminal of rows x cols; the environment holds
    // TERM=xterm, the sanitizers' settings and `env`. The program starts with the default
    // action for every job-control and stop signal and writes no core file.
    bool Start(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
               const std::map<std::string, std::string>& env, int rows = 25, int cols = 80);

    // Reads what the program wrote until `seen` holds `want` after offset `from`, or 10 s pass.
    bool ReadUntil(const std::string& want, size_t from = 0);
    // Reads what is there now.
    void Drain();
    void Keys(const std::string& keys);
    // Gives the terminal a new size, which signals the foreground program.
    void Resize(int rows, int cols);
    // True once the program is stopped, within 10 s.
    bool WaitStopped();

    // The program's wait status once it ended, within 10 s; nullopt when it did not end.
    // Reads the terminal meanwhile, so that the program never waits on it.
    std::optional<int> WaitStatus();
    // The exit code, or -1 when the program did not exit on its own within 10 s (or died of
    // a signal).
    int Wait();
};

bool SameModes(const termios& a, const termios& b);

// The ways a terminal's user or the system stops a program, and the exit code each leaves:
// a signal's is the one a shell reports (128 + n).
struct TerminalStop {
    const char* name;
    int signal;  // 0: the interrupt key typed on the terminal
    int exitCode;
};
inline constexpr TerminalStop kTerminalStops[] = {
    {"Ctrl-C", 0, 0}, {"SIGTERM", SIGTERM, 128 + SIGTERM}, {"SIGHUP", SIGHUP, 128 + SIGHUP}};

// Reads a terminal's master side into `seen` until it holds `want` after offset `from`, or
// 10 s pass.
bool ReadTerminalUntil(int master, std::string& seen, const std::string& want, size_t from = 0);
// The null-terminated array execve takes, pointing into `text`.
std::vector<char*> ExecArray(std::vector<std::string>& text);
