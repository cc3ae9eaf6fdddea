// Another client for the lock tests: a process of its own with the whole client library,
// driven one command a line on standard input, one answer a line on standard output.
//   login <port in hex>        KELLOGIN to 127.0.0.1 -> the log-in result
//   use <driver> <table>       opens the table shared in a new area -> T or F
//   close                      DBCLOSEAREA() -> ok
//   goto <n>                   DBGOTO -> the record number
//   rlock | flock              RLOCK() | FLOCK() -> T or F
//   dbrlock <n>                DBRLOCK(n) -> T or F
//   runlock <n> | unlock       DBRUNLOCK(n) | DBUNLOCK() -> ok
//   list                       DBRLOCKLIST() -> the record numbers, blank-separated
//   isflock                    DBINFO(20) -> T or F
//   put <text> | memo <text>   FIELDPUT of column 2 | of column 3 (a memo) -> ok
//   delete | commit | append   DBDELETE() | DBCOMMIT() | DBAPPEND() -> ok
//   skip <n>                   DBSKIP(n) -> the record number
//   get                        column 2 trimmed, column 3, DELETED() and RECNO(), "|" between
//   eval <expression>          the expression's value: a text trimmed, T or F, a number, NIL
//   handler break | default    what the error handler answers from now on (break at first)
//   ordcreate <name> <key>     ORDCREATE(name, name, key): a single-order bag or a tag of the
//                              bag <name> -> ok
//   quit                       ends the program as an application ends
// An error raised on the way answers "error <sub-code>" in place of the answer.
#include "client/drivers/ruzivare.h"
#include "client/startup/client_module.h"
#include "platform/runtime/db/dbfuncs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rt::Item;

uint16_t lastError = 0;
bool grantDefault = false;

Item Call(const char* name, std::vector<Item> args = {})
{
    rt::Function fn = rt::findFunction(name);
    return fn ? rt::call(fn, args) : Item();
}

std::string Flag(const Item& v) { return v.asLogical() ? "T" : "F"; }

std::string Shown(const Item& v)
{
    if (v.isString())
        return rt::trimRight(v.asText());
    if (v.isLogical())
        return Flag(v);
    if (v.isNumeric())
        return v.asDouble() == double(v.asLong()) ? std::to_string(v.asLong()) : std::to_string(v.asDouble());
    return "NIL";
}

std::string Run(const std::string& line)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "login") {
        std::string port;
        in >> port;
        return std::to_string(Call("KELLOGIN", {Item::text(""), Item::text("127.0.0.1"), Item::text(port),
                                                Item::text("BERT"), Item::text("pw"), Item::text("DS")})
                                  .asLong());
    }
    if (command == "use") {
        std::string driver, table;
        in >> driver >> table;
        return rt::db::useArea(true, driver.c_str(), table, "", true, false) ? "T" : "F";
    }
    if (command == "put" || command == "memo") {
        std::string text;
        std::getline(in >> std::ws, text);
        Call("FIELDPUT", {Item::integer(command == "put" ? 2 : 3), Item::text(text)});
        return "ok";
    }
    if (command == "ordcreate") {
        std::string name, key;
        in >> name >> key;
        Call("ORDCREATE", {Item::text(name), Item::text(name), Item::text(key)});
        return "ok";
    }
    if (command == "eval") {
        std::string text;
        std::getline(in >> std::ws, text);
        return Shown(rt::expr::evaluate(text));
    }
    if (command == "handler") {
        std::string answer;
        in >> answer;
        grantDefault = answer == "default";
        return "ok";
    }
    if (command == "close")
        return Call("DBCLOSEAREA"), "ok";
    if (command == "delete" || command == "commit" || command == "append") {
        Call(command == "delete" ? "DBDELETE" : command == "commit" ? "DBCOMMIT" : "DBAPPEND");
        return "ok";
    }
    if (command == "get") {
        std::string owner = Call("FIELDGET", {Item::integer(2)}).asText();
        owner.erase(owner.find_last_not_of(' ') + 1);
        return owner + "|" + Call("FIELDGET", {Item::integer(3)}).asText() + "|" + Flag(Call("DELETED")) + "|" +
               std::to_string(Call("RECNO").asLong());
    }
    long n = 0;
    in >> n;
    if (command == "skip") {
        Call("DBSKIP", {Item::longNum(n)});
        return std::to_string(Call("RECNO").asLong());
    }
    if (command == "goto") {
        Call("DBGOTO", {Item::longNum(n)});
        return std::to_string(Call("RECNO").asLong());
    }
    if (command == "rlock")
        return Flag(Call("RLOCK"));
    if (command == "flock")
        return Flag(Call("FLOCK"));
    if (command == "dbrlock")
        return Flag(Call("DBRLOCK", {Item::longNum(n)}));
    if (command == "runlock")
        return Call("DBRUNLOCK", {Item::longNum(n)}), "ok";
    if (command == "unlock")
        return Call("DBUNLOCK"), "ok";
    if (command == "isflock")
        return Flag(Call("DBINFO", {Item::integer(20)}));
    if (command == "list") {
        std::string out;
        const Item list = Call("DBRLOCKLIST");
        for (const Item& r : list.elements())
            out += (out.empty() ? "" : " ") + std::to_string(r.asLong());
        return out;
    }
    return "unknown";
}

}  // namespace

int main()
{
    rt::registerRuntimeModules();
    rt::registerModule(kel::ClientModule());
    rt::registerModule(kel::RuzivareModule());
    rt::setErrorHandler([](rt::ErrorObject& e) {
        lastError = e.subCode;
        if (!grantDefault)
            return rt::kAnswerBreak;
        e.flags |= rt::kErrCanDefault;
        return rt::kAnswerDefault;
    });
    Call("KELPREINIT");
    Call("KELINITIAL");
    Call("RDDREGISTER", {Item::text("KELNTX"), Item::integer(1)});
    Call("RDDREGISTER", {Item::text("KELCDX"), Item::integer(1)});
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        lastError = 0;
        const std::string answer = Run(line);
        std::cout << (lastError ? "error " + std::to_string(lastError) : answer) << std::endl;
    }
    Call("KELDISCONN");
    return 0;
}
