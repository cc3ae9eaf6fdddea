// Runs a program as a child process with a given environment and working
// directory, standard input from a pipe (or closed), and collects its output and
// exit code. A child that overruns its bound is killed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ChildRun {
    std::string out;
    std::string err;
    int exitCode = -1;  // -1 when it did not exit normally
    bool timedOut = false;
};

// stdinText: written into the pipe, which is then closed; nullopt: descriptor 0
// is closed before the program starts.
ChildRun RunChild(const std::string& path, const std::map<std::string, std::string>& env, const std::string& cwd,
                  const std::optional<std::string>& stdinText, int limitSeconds = 20);
// The same with command-line arguments after the program's name.
ChildRun RunChildWithArgs(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& cwd,
                          const std::optional<std::string>& stdinText, int limitSeconds = 20);

// The sanitizers' settings, which travel into a child, and `env`: nothing else of ours does.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env);

// A fresh directory under the system's temporary directory; removed by the caller.
std::string MakeTempDir();
void RemoveTree(const std::string& dir);
std::string ReadFile(const std::string& path);  // "" when missing
void WriteFile(const std::string& path, const std::string& text);
