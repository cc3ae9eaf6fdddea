// test: shows whether the client library logs in to a Kelvaran server and out
// again. The library's INIT procedure logs in before MAIN and its EXIT procedure
// logs out after it; MAIN prints a line, waits for a key and prints a closing line.
#include "client/startup/program_modules.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/vm.h"

#include <vector>

namespace {

void Call(std::string_view name, const char* text = nullptr)
{
    std::vector<rt::Item> args;
    if (text)
        args.push_back(rt::Item::text(text));
    rt::callByName(name, args);
}

void MAIN()
{
    Call("RDDSETDEFAULT", "KELNTX");
    Call("QOUT", "Connected to Kelvaran server");
    Call("__WAIT");
    Call("QOUT", "Disconnecting from Kelvaran - Bye");
}

const rt::Symbol kTestSymbols[] = {
    {"MAIN", rt::kScopePublic | rt::kScopeFirst, MAIN},
};

const rt::Module kTestModule{"test", kTestSymbols, static_cast<uint16_t>(rt::kPcodeVersion)};

}  // namespace

int main(int argc, char** argv)
{
    kel::RegisterProgramModules(kTestModule);
    return rt::run(argc, argv);
}
