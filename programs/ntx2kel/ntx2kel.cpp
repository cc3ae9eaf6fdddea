// ntx2kel: re-creates on the Kelvaran server the indexes of a table from its local
// .ntx files. For each index file it reads the key expression from the file and, once
// the key evaluates on the server table, drops the server order of that name when the
// table has one and creates it again; a last argument /CX chooses a code-page
// conversion for the whole run. The library's INIT procedure logs in before MAIN and
// its EXIT procedure logs out after it.
#include "client/index_codepage/index_codepage_module.h"
#include "client/startup/program_modules.h"
#include "client/tables/table_names.h"
#include "client/text/compare_no_case.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/expr/memvar.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/vm.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kIndexArgs = 16;
constexpr size_t kShownName = 9;
constexpr size_t kShownKey = 30;

const char* const kUsage[] = {
    "Usage:",
    "         ntx2kel dbfName ntx1Name [ntx2Name ... ntx16Name] [/CX]",
    "             /CX - apply character conversion X, X=",
    "                 A - client MAZOWIA, server MSWIN1250",
    "                 B - client MAZOWIA, server 852",
    "                 C - client 852,     server MSWIN1250",
};

rt::Item Call(std::string_view name, std::vector<rt::Item> args = {}) { return rt::callByName(name, args); }

void QOut(const std::string& text) { Call("QOUT", {rt::Item::text(text)}); }
void QQOut(const std::string& text) { Call("QQOUT", {rt::Item::text(text)}); }

rt::Item Var(const std::string& name)
{
    const rt::Item* v = rt::memvarFind(name);
    return v ? *v : rt::Item();
}

std::string VarText(const std::string& name) { return Var(name).asText(); }

bool NetErr() { return Call("NETERR").asLogical(); }

// The file name without its directory and drive; "/" is no separator.
std::string FileName(std::string spec)
{
    if (const size_t slash = spec.rfind('\\'); slash != std::string::npos)
        spec = spec.substr(slash + 1);
    if (const size_t colon = spec.find(':'); colon != std::string::npos)
        spec = spec.substr(colon + 1);
    return spec;
}

void FILENAME() { rt::retText(FileName(rt::parText(1))); }

void UseArea(rt::Item driver, const std::string& file, const char* alias)
{
    Call("DBUSEAREA", {rt::Item::logical(true), std::move(driver), rt::Item::text(file), rt::Item::text(alias),
                       rt::Item(), rt::Item::logical(false), rt::Item()});
}

// The conversion of the switch's letter: client page, then server page.
void SetConversion(const std::string& letter)
{
    int client = 0, server = 0;
    if (letter == "A")
        client = 1, server = 3;
    else if (letter == "B")
        client = 1, server = 2;
    else if (letter == "C")
        client = 2, server = 3;
    else
        return;
    Call("KELSETCPC", {rt::Item::integer(client)});
    Call("KELSETCPS", {rt::Item::integer(server)});
}

// The last argument, read through its variable, is the switch when it holds "/C".
// False when the variable does not exist (the runtime's error was raised).
bool TakeSwitch(int count)
{
    bool ok = false;
    const rt::Item last = rt::expr::evaluate("ntx" + std::to_string(count - 1), &ok);
    if (!ok)
        return false;
    std::string ctype = rt::upperText(last.asText());
    rt::memvarPut("CTYPE", rt::Item::text(ctype));
    if (ctype.find("/C") == std::string::npos)
        return true;
    ctype = ctype.size() >= 3 ? ctype.substr(2, 1) : std::string();
    rt::memvarPut("CTYPE", rt::Item::text(ctype));
    SetConversion(ctype);
    return true;
}

// The key block evaluates the text of IDXEXPR when it runs.
rt::Item KeyBlock()
{
    return rt::Item::block([](std::span<rt::Item>) { return rt::expr::evaluate(VarText("IDXEXPR")); });
}

struct Created {
    std::string serverName;
    std::string argument;
};

// An earlier argument of this run that made the same server index, or null.
const Created* SameServerIndex(const std::vector<Created>& done, const std::string& serverName)
{
    for (const Created& c : done)
        if (kel::CompareNoCase(c.serverName, serverName) == 0)
            return &c;
    return nullptr;
}

// Drops the server index of that name when the table has it and creates it anew.
void Convert(const std::string& idxName, std::vector<Created>& done)
{
    const std::string kelIdxName = FileName(idxName);
    rt::memvarPut("KELIDXNAME", rt::Item::text(kelIdxName));
    const std::string shown = rt::padText(kelIdxName, kShownName, 'R');
    const std::string serverName = kel::NormaliseBagName(kelIdxName, ".NTX");
    if (const Created* earlier = SameServerIndex(done, serverName)) {
        QOut("Skipping INDEX: " + shown + " ... same server index as " + earlier->argument);
        return;
    }
    Call("DBSELECTAREA", {rt::Item::text("source")});
    Call("ORDLISTCLEAR");
    Call("ORDLISTADD", {rt::Item::text(idxName)});
    rt::memvarPut("IDXEXPR", Call("INDEXKEY"));
    Call("ORDLISTCLEAR");
    Call("DBSELECTAREA", {rt::Item::text("dest")});
    // A key that does not compile, or that fails on the server table's current record
    // (a field it lacks, mixed types), raises its error before the server's order is dropped.
    const std::unique_ptr<rt::expr::Compiled> compiled = rt::expr::compile(VarText("IDXEXPR"));
    if (!compiled)
        return;
    bool evaluated = false;
    rt::expr::run(*compiled, &evaluated);
    if (!evaluated)
        return;
    if (Call("KELISIDX", {Call("SELECT"), rt::Item::text(kelIdxName)}).asLogical()) {
        QOut("Dropping INDEX: " + shown + " ... ");
        Call("KELDROPIDX", {Call("SELECT"), rt::Item::text(kelIdxName)});
        QQOut("Dropped");
    }
    const std::string key = VarText("IDXEXPR");
    QOut("Creating INDEX: " + shown + "KEY: " + rt::padText((key + " ").substr(0, kShownKey), kShownKey, 'R', '.'));
    Call("DBCREATEINDEX", {rt::Item::text(kelIdxName), Var("IDXEXPR"), KeyBlock(), rt::Item()});
    QQOut(" Created");
    done.push_back({serverName, idxName});
}

void Run(int count)
{
    QOut("");
    QOut("Norvik KELVARAN utility - ntx2kel");
    QOut("");
    if (rt::isEmpty(Var("FSPEC")) || rt::isEmpty(Var("NTX1"))) {
        for (const char* line : kUsage)
            QOut(line);
        QOut("");
        return;
    }
    Call("RDDSETDEFAULT", {rt::Item::text("KELNTX")});
    rt::memvarPut("CTYPE", rt::Item::text(""));
    if (count > 2 && !TakeSwitch(count))
        return;
    const std::string fspec = VarText("FSPEC");
    UseArea(rt::Item::text("DBFNTX"), fspec, "SOURCE");
    if (NetErr()) {
        QOut("Unable to open " + fspec);
        return;
    }
    const std::string kelTable = Call("FILENAME", {rt::Item::text(fspec)}).asText();
    rt::memvarPut("KELTABLE", rt::Item::text(kelTable));
    UseArea(rt::Item(), kelTable, "DEST");
    if (NetErr()) {
        QOut("Unable to open " + kelTable + " in database");
        Call("KELDISCONN");
        return;
    }
    QOut("TABLE: " + kelTable);
    std::vector<Created> done;
    for (int ind = 1; ind <= kIndexArgs; ++ind) {
        rt::memvarPut("IND", rt::Item::integer(ind));
        const rt::Item idx = Var("NTX" + std::to_string(ind));
        rt::memvarPut("IDXNAME", idx);
        // Only the last argument can be the switch; an earlier one is always an index file.
        const bool isSwitch = ind == count - 1 && idx.asText().find("/C") != std::string::npos;
        if (rt::isEmpty(idx) || isSwitch)
            continue;
        Convert(idx.asText(), done);
    }
    Call("DBCLOSEALL");
    Call("DBSELECTAREA", {rt::Item::text("1")});
}

// MAIN(FSPEC, NTX1, ..., NTX16): the parameters as private variables.
void MAIN()
{
    const size_t mark = rt::memvarMark();
    rt::memvarDeclare("FSPEC", rt::param(1) ? *rt::param(1) : rt::Item());
    for (int i = 1; i <= kIndexArgs; ++i)
        rt::memvarDeclare("NTX" + std::to_string(i), rt::param(i + 1) ? *rt::param(i + 1) : rt::Item());
    Run(rt::pcount());
    rt::memvarRelease(mark);
}

const rt::Symbol kNtx2kelSymbols[] = {
    {"MAIN", rt::kScopePublic | rt::kScopeFirst, MAIN},
    {"FILENAME", rt::kScopePublic, FILENAME},
};

const rt::Module kNtx2kelModule{"ntx2kel", kNtx2kelSymbols, static_cast<uint16_t>(rt::kPcodeVersion)};

}  // namespace

int main(int argc, char** argv)
{
    kel::RegisterProgramModules(kNtx2kelModule);
    rt::registerModule(kel::IndexCodePageModule());
    return rt::run(argc, argv);
}
