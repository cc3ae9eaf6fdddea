// The database functions of the language (DBUSEAREA, DBSKIP, ORDLISTADD, ...) as
// the public symbols of dbModule(), with the C++ forms callers need. They work on
// the current area; one that needs an area and has none raises generic 33 /
// sub-code 2001 "Workarea not in use" (subsystem "DBCMD").
#pragma once

#include "platform/runtime/db/rdd.h"
#include "platform/runtime/symbols.h"

#include <string_view>

namespace rt::db {

const Module& dbModule();

// DBUSEAREA: opens file in the current area (closing what it holds) or, with
// newArea, in the lowest free one, which becomes current. driver nullptr or ""
// takes the default driver; alias "" takes the file's base name. True when open.
bool useArea(bool newArea, const char* driver, std::string_view file, std::string_view alias, bool shared,
             bool readOnly, const char* codePage = nullptr);

// The base name of a file path: after the last '\', '/' or ':', up to
// its first '.'.
std::string aliasFromPath(std::string_view path);

// DBSELECTAREA with a number or an alias text ("1".."65534" are numbers); false
// when no area has the alias (after raising "Alias does not exist").
bool selectByNameOrNumber(const Item& which);

}  // namespace rt::db
