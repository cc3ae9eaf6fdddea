// MEMDRV: a small in-memory driver for the tests. It inherits from the base work
// area and owns only navigation, values and one controlling order; everything
// else (filters, relations, locate, fields, alias) comes from the base. Its own
// close, childStart and fieldInfo log themselves and call SUPER.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <string>
#include <vector>

namespace memdrv {

struct Table {
    std::vector<std::string> names;  // fields: C of width 10, or N
    std::vector<char> types;
    std::vector<std::vector<rt::Item>> rows;
    std::vector<bool> deleted;
};

// Tables by name (upper case); DBUSEAREA opens them, DBCREATE makes them.
Table& table(const std::string& name);
void clearTables();

// Test knobs and the call log ("close 2", "childStart 3", "release 1", ...).
struct Knobs {
    bool failNewArea = false;
    rt::db::Result closeResult = 0;
    std::vector<std::string> log;
    int initCalls = 0;
    int exitCalls = 0;
    int lastDriverIdParam = -1;  // the 4th GETFUNCTABLE argument; -1 not passed
};
Knobs& knobs();

// Registers the MEMDRV module (its _GETFUNCTABLE functions) and RDDREGISTERs
// MEMDRV. MEMTWO is the same driver under a second name, sharing MEMDRV's super
// table; BADDRV's table function refuses.
rt::db::Result registerMemDriver();
const rt::db::MethodTable& memSuper();

// Fresh runtime state for a test: areas, drivers, SETs, tables, knobs; the error
// handler records errors (see errors()) and answers 0.
void freshRuntime();
std::vector<rt::ErrorObject>& errors();

// Calls a language function by name (the registered runtime modules).
rt::Item fn(const char* name, std::vector<rt::Item> args = {});

// A table of C fields of width 10 (or N fields when the name starts with "N").
void makeTable(const std::string& name, const std::vector<std::string>& fields,
               const std::vector<std::vector<rt::Item>>& rows);

}  // namespace memdrv
