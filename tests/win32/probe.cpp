// Started by the tests:
//   stdin          exit 0 when the standard-input handle is valid, else 1
//   close-stdin    close descriptor 0 first, then as stdin
//   exit N         exit with N
//   count ARGS...  exit with the number of ARGS
//   wait FILE      exit 7 once FILE exists (gives up after 20 s with 8)
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/win32/stdhandle.h"

static int StdinState() { return w32::GetStdHandle(w32::STD_INPUT_HANDLE) != w32::INVALID_HANDLE_VALUE ? 0 : 1; }

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "stdin")
        return StdinState();
    if (mode == "close-stdin") {
        ::close(0);
        return StdinState();
    }
    if (mode == "exit" && argc > 2)
        return std::atoi(argv[2]);
    if (mode == "count")
        return argc - 2;
    if (mode == "wait" && argc > 2) {
        for (int i = 0; i < 2000; ++i) {
            if (::access(argv[2], F_OK) == 0)
                return 7;
            ::usleep(10000);
        }
        return 8;
    }
    return 100;
}
