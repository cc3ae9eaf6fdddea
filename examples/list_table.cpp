// list_table TABLE COLUMN: prints one column of every record of a server table, in the
// table's natural order. The client library logs in before MAIN (the same settings as
// `test`) and logs out after it; MAIN calls the language's functions by name. Each
// failure sets the error level 1 (ERRORLEVEL(1)), the program's exit code.
#include "client/startup/program_modules.h"  // the library's modules, registered after this one
#include "platform/runtime/extend.h"         // parameters of MAIN
#include "platform/runtime/line.h"           // the pcode version of the runtime line
#include "platform/runtime/vm.h"             // rt::run, rt::setErrorLevel

#include <string>
#include <vector>

namespace {

rt::Item Call(std::string_view name, std::vector<rt::Item> args = {}) { return rt::callByName(name, args); }

// Prints why the program stops and makes its exit code 1.
void Fail(const std::string& text)
{
    Call("QOUT", {rt::Item::text(text)});
    rt::setErrorLevel(1);
}

void MAIN()
{
    const std::string table = rt::parText(1), column = rt::parText(2);
    if (table.empty() || column.empty()) {
        Fail("Usage: list_table TABLE COLUMN");
        return;
    }
    Call("RDDSETDEFAULT", {rt::Item::text("KELNTX")});
    Call("DBUSEAREA", {rt::Item::logical(true), rt::Item(), rt::Item::text(table)});
    if (Call("NETERR").asLogical()) {
        Fail("Unable to open " + table);
        return;
    }
    const rt::Item field = Call("FIELDPOS", {rt::Item::text(column)});
    if (field.asLong() == 0) {
        Fail(table + " has no column " + column);
        return;
    }
    for (; !Call("EOF").asLogical(); Call("DBSKIP"))
        Call("QOUT", {Call("FIELDGET", {field})});
    Call("DBCLOSEAREA");
}

const rt::Symbol kSymbols[] = {{"MAIN", rt::kScopePublic | rt::kScopeFirst, MAIN}};
const rt::Module kModule{"list_table", kSymbols, static_cast<uint16_t>(rt::kPcodeVersion)};

}  // namespace

int main(int argc, char** argv)
{
    kel::RegisterProgramModules(kModule);
    return rt::run(argc, argv);
}
