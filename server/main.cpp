// kelsrv: the stand-in Kelvaran server on 127.0.0.1.
#include "server/options.h"
#include "server/server.h"
#include "server/store/seed.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

int main(int argc, char** argv)
{
    kelsrv::ServerConfig config;
    std::string error;
    // Parses everything after the program name: help exits with 0 and a bad option exits with 2.
    switch (kelsrv::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), config, error)) {
    case kelsrv::OptionsResult::Help: std::fputs(kelsrv::HelpText().c_str(), stdout); return 0;
    case kelsrv::OptionsResult::Error: std::fprintf(stderr, "kelsrv: %s (see --help)\n", error.c_str()); return 2;
    case kelsrv::OptionsResult::Run: break;
    }
    if (!config.dataPath.empty() && !kelsrv::LoadSeedFile(config.dataPath, config.tables, error)) {
        std::fprintf(stderr, "kelsrv: %s\n", error.c_str());
        return 2;
    }

    // Every thread inherits the blocked signals; the main thread takes them with sigwait.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // This must come before Start, because a thread started earlier would keep the default action
    // and a SIGINT could end the process without Stop.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    kelsrv::Server server(std::move(config));
    if (!server.Start(error)) {
        std::fprintf(stderr, "kelsrv: %s\n", error.c_str());
        return 1;
    }
    // This prints the bound port, so with --port 0 it shows the port the kernel picked.
    std::printf("kelsrv listening on 127.0.0.1:%u\n", unsigned(server.Port()));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    // Stop joins every connection thread before main returns.
    server.Stop();
    return 0;
}
