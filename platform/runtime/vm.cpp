/*
 * Drives one program run through a single VmState whose phase moves from Idle through Init and
 * Main to Shutdown. quit() and atSafePoint() behave by that phase: a quit shuts down at once in
 * Main, is only recorded during the shut-down, and in Init depends on the line. Start-up and
 * shut-down steps from other layers run around the INIT and EXIT procedures, in the order they
 * were added.
 */
#include "platform/runtime/vm.h"

#include "platform/runtime/extend.h"
#include "platform/runtime/interrupt.h"
#include "platform/runtime/line.h"
#include "platform/runtime/symbols.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace rt {

namespace {

enum class Phase {
    Idle,
    Init,
    Main,
    Shutdown
};

struct VmState {
    Phase phase = Phase::Idle;
    bool quitPending = false;
    int errorLevel = 0;
    int stopSignal = 0;  // the stop signal that made the program quit
    std::vector<std::string> args;
    std::vector<std::function<void()>> startup;
    std::vector<std::function<void()>> shutdown;
};

VmState& vm()
{
    static VmState s;
    return s;
}

std::vector<Item> argItems()
{
    std::vector<Item> items;
    for (const auto& a : vm().args)
        items.push_back(Item::text(a));
    return items;
}

void runProcedures(uint16_t scope, bool withArgs, bool stopOnQuit)
{
    for (const Module& m : modules()) {
        for (const Symbol& s : m.symbols) {
            if (!(s.scope & scope) || !s.fn)
                continue;
            // The argument items are rebuilt for each procedure, so each one receives its own
            // copies of the command-line texts.
            std::vector<Item> args = withArgs ? argItems() : std::vector<Item>{};
            call(s.fn, args);
            // EXIT procedures stop at a quit; INIT procedures run with stopOnQuit false, so on the
            // older line all of them still run.
            if (stopOnQuit && vm().quitPending)
                return;
        }
    }
}

Function startProcedure()
{
    for (const Module& m : modules())
        for (const Symbol& s : m.symbols)
            if ((s.scope & kScopeFirst) && s.fn)
                return s.fn;
    return nullptr;
}

int shutDown()
{
    VmState& s = vm();
    s.phase = Phase::Shutdown;
    // Cleared so that a quit made by an EXIT procedure is seen on its own.
    s.quitPending = false;
    runProcedures(kScopeExit, false, true);
    for (auto& step : s.shutdown)
        step();
    std::fflush(nullptr);
    // SIGTERM, 15, gives exit code 143; any other stop signal leaves the error level as the code.
    return s.stopSignal == SIGTERM || s.stopSignal == SIGHUP ? 128 + s.stopSignal : s.errorLevel;
}

}  // namespace

int run(int argc, char** argv)
{
    VmState& s = vm();
    installInterruptHandlers();
    s.args.clear();
    // argv[0] and arguments starting with "//" are left out of the program's arguments.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("//", 0) != 0)
            s.args.push_back(argv[i]);
    for (auto& step : s.startup)
        step();

    s.phase = Phase::Init;
    runProcedures(kScopeInit, true, false);

    s.phase = Phase::Main;
    // A quit left pending by the INIT procedures skips the start procedure. A stop signal taken
    // here, in the Main phase, ends the process inside quit().
    if (!s.quitPending && !atSafePoint()) {
        if (Function start = startProcedure()) {
            std::vector<Item> args = argItems();
            call(start, args);
        }
    }
    return shutDown();
}

void quit()
{
    VmState& s = vm();
    s.quitPending = true;
    if (s.phase == Phase::Shutdown)
        return;  // stops the EXIT procedures early
    if (s.phase == Phase::Init && !kNewerLine)
        return;  // the start procedure is skipped
    // std::exit() does not return, so callers outside Init and Shutdown never continue.
    std::exit(shutDown());
}

bool quitRequested() { return vm().quitPending && vm().phase != Phase::Shutdown; }

bool atSafePoint()
{
    VmState& s = vm();
    if (s.phase != Phase::Init && s.phase != Phase::Main)
        return false;
    // A result of 0 means no stop signal is waiting.
    const int sig = takeInterrupt();
    if (sig == 0)
        return false;
    s.stopSignal = sig;
    quit();
    return true;
}

void setErrorLevel(int level) { vm().errorLevel = level; }

void addStartupStep(std::function<void()> step) { vm().startup.push_back(std::move(step)); }
void addShutdownStep(std::function<void()> step) { vm().shutdown.push_back(std::move(step)); }

void unrecoverableError(int code, const std::string& text)
{
    std::fprintf(stderr, "Unrecoverable error %d: %s\n", code, text.c_str());
    std::fflush(nullptr);
    // Exits at once: no EXIT procedures and no shut-down steps run.
    std::exit(1);
}

}  // namespace rt
