/*
 * Starts programs with posix_spawnp and records each child, by pid, in a global map of shared
 * Child records guarded by childMutex. Every process handle is a ProcessObject holding a shared
 * reference to that record, so handles from CreateProcess and OpenProcess see the same state.
 * GetExitCodeProcess reaps the child with a non-blocking waitpid and caches its exit code in the
 * record. Later calls and other handles then read the cached value after the system has forgotten
 * the pid.
 */
#include "platform/win32/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/object.h"

extern char** environ;

namespace w32 {

namespace {

struct Child {
    pid_t pid;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};
using ChildRef = std::shared_ptr<Child>;

struct ProcessObject : Object {
    ChildRef child;
    explicit ProcessObject(ChildRef c) : child(std::move(c)) {}
};

std::mutex childMutex;
std::map<DWORD, ChildRef> children;  // every process started, by id

// Quotes toggle blank-splitting and are dropped: run "a b" c gives run, a b and c, and "" alone
// gives one empty word. An unclosed quote runs to the end of the line.
std::vector<std::string> SplitCommandLine(const char* line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((*p == ' ' || *p == '\t') && !quoted) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += *p;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

// A normal exit(3) gives 3; a child ended by signal 15 gives 143.
DWORD ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return static_cast<DWORD>(WEXITSTATUS(status));
    return 128 + static_cast<DWORD>(WTERMSIG(status));
}

// Reaps the child when it has ended; call with childMutex held. False when
// the system no longer knows the child (its status was taken elsewhere).
bool Poll(Child& child)
{
    // Must come first: once the child has been reaped, waitpid on its pid would fail and the
    // cached code would be lost.
    if (child.ended)
        return true;
    int status = 0;
    pid_t got;
    // A result of 0 means the child still runs, so the exit code stays STILL_ACTIVE.
    while ((got = ::waitpid(child.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        return false;
    if (got == child.pid) {
        child.ended = true;
        child.exitCode = ExitCodeOf(status);
    }
    return true;
}

}  // namespace

BOOL CreateProcess(const char* commandLine, PROCESS_INFORMATION* info)
{
    if (commandLine == nullptr || info == nullptr)
        return FALSE;
    std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty())
        return FALSE;
    // The pointers point into words, which outlives the spawn call.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return FALSE;
    auto child = std::make_shared<Child>(Child{pid});
    {
        std::lock_guard lock(childMutex);
        // Entries are never removed, so OpenProcess works for any child started here.
        children[static_cast<DWORD>(pid)] = child;
    }
    // Each handle is its own object, deleted by CloseHandle. The Child record lives on through the
    // map.
    info->hProcess = new ProcessObject(std::move(child));
    info->dwProcessId = static_cast<DWORD>(pid);
    return TRUE;
}

HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId)
{
    std::lock_guard lock(childMutex);
    auto it = children.find(processId);
    // Access and inheritance are ignored; an unknown id gives nullptr.
    return it != children.end() ? new ProcessObject(it->second) : nullptr;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode)
{
    // INVALID_HANDLE_VALUE is not a real object, so it is turned into nullptr before the
    // dynamic_cast, which also rejects handles of other kinds.
    auto* object = dynamic_cast<ProcessObject*>(process == INVALID_HANDLE_VALUE ? nullptr : process);
    if (object == nullptr || exitCode == nullptr)
        return FALSE;
    std::lock_guard lock(childMutex);
    if (!Poll(*object->child))
        return FALSE;
    *exitCode = object->child->exitCode;
    return TRUE;
}

}  // namespace w32
