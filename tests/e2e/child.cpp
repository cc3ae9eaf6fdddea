/*
 * Runs a program as a child process for the end-to-end tests and collects its output; small
 * helpers make and remove temporary directories and read and write whole files. RunChildWithArgs
 * builds argv and the environment before forking and connects the child's stdin, stdout and stderr
 * to pipes. It writes any input text at once, then polls both output pipes until they close or a
 * deadline passes, killing the child on timeout. Finally it reaps the child for its exit code.
 * ChildEnvironment passes on only the sanitizer option variables plus the given map.
 */
#include "child.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

long NowMs()
{
    // The monotonic clock keeps the deadline unaffected by wall-clock changes.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env)
{
    // Only these four variables are inherited from the test process. The given map is appended
    // after them, so a key present in both appears twice.
    std::vector<std::string> out;
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* v = std::getenv(keep))
            out.push_back(std::string(keep) + "=" + v);
    for (const auto& [k, v] : env)
        out.push_back(k + "=" + v);
    return out;
}

ChildRun RunChild(const std::string& path, const std::map<std::string, std::string>& env, const std::string& cwd,
                  const std::optional<std::string>& stdinText, int limitSeconds)
{
    return RunChildWithArgs(path, {}, env, cwd, stdinText, limitSeconds);
}

ChildRun RunChildWithArgs(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& cwd,
                          const std::optional<std::string>& stdinText, int limitSeconds)
{
    int in[2], out[2], err[2];
    // If a pipe cannot be made, a default ChildRun is returned and no child is started.
    if (pipe(in) || pipe(out) || pipe(err))
        return {};
    // The pointers in envp and argv point into these strings, which must stay alive until execve.
    std::vector<std::string> envText = ChildEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{path};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // The parent sees exit code 126 when chdir fails and 127 when execve fails.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        if (stdinText)
            dup2(in[0], 0);
        else
            close(0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // With SIGPIPE ignored, writing input to a child that exited without reading it does not kill
    // the test process.
    signal(SIGPIPE, SIG_IGN);
    if (stdinText && !stdinText->empty()) {
        ssize_t n = write(in[1], stdinText->data(), stdinText->size());
        (void)n;
    }
    // Closing the write end gives the child end of input.
    close(in[1]);

    ChildRun run;
    long deadline = NowMs() + limitSeconds * 1000L;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        long left = deadline - NowMs();
        if (left <= 0) {
            run.timedOut = true;
            // On timeout the child is killed and reading stops. Pipes still open are closed below,
            // and waitpid reaps the killed child.
            kill(pid, SIGKILL);
            break;
        }
        // A poll timeout or interruption returns to the deadline check.
        if (poll(fds, 2, static_cast<int>(left)) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // exitCode is set only for a normal exit. A child ended by a signal, including a timeout kill,
    // leaves it at its default.
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

std::string MakeTempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "kel-e2e-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place. On failure the result is empty, which RemoveTree
    // ignores.
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void RemoveTree(const std::string& dir)
{
    // The error_code form makes a failed removal silent instead of throwing.
    std::error_code ec;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ec);
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
