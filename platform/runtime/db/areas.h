// Drivers and work areas: registration and inheritance, the area numbers, the
// current area, aliases, closing, and the NETERR() flag.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <string_view>

namespace rt::db {

// Registers a driver: calls the language function <name>_GETFUNCTABLE with
// (pointer to u16 count, pointer to the method table, pointer to the driver's
// super table, driver id: newer line only). 0 registered; 1 already registered;
// 2 no such function; 3 the function refused (non-zero result). The newer line
// then calls the driver's init, and its exit at shut-down after the remaining
// areas are closed.
Result registerDriver(std::string_view name);
Driver* findDriver(std::string_view name);  // without regard to case; nullptr none
Driver* driverById(uint16_t id);
bool setDefaultDriver(std::string_view name);  // false when not registered
const char* defaultDriverName();               // "" when none

// Inheritance with no parent (parent nullptr or empty): the base work area's
// methods into table and super, then every non-empty slot of own over table.
// With a parent: that driver's table instead of the base. 0, or 1 for an unknown
// parent.
Result inherit(MethodTable* table, const MethodTable* own, MethodTable* super, const char* parent);

// The body of a driver's <name>_GETFUNCTABLE function: reads the count pointer
// (parameter 1, may be nullptr) and the table pointer (parameter 2), stores the
// slot count and inherits own over the base into the table and super. 1 without
// a table pointer, else the inheritance result.
Result fillFuncTable(const MethodTable& own, MethodTable* super);

// Area numbers run from 1; 0 means none.
inline constexpr uint16_t kMaxAreaNo = 65534;

// Makes an area of the driver for area number n: asks structSize, allocates that
// many zero-filled bytes, sets the table, the number and the driver id, calls
// newarea; when newarea fails releases and frees it and answers nullptr.
Area* areaNew(uint16_t driverId, uint16_t n);
// Puts a made area into its number's slot (which must be free).
void areaPlace(Area* a);
// Release and free an area that holds no slot (a failed open).
void areaDispose(Area* a);

Area* areaAt(uint16_t n);
uint16_t currentAreaNo();
Area* currentArea();
// Makes n the current area number (0: the lowest free one); false beyond the range.
bool selectArea(uint16_t n);
uint16_t freeAreaNo();     // the lowest free number; 0 when none
uint16_t highestAreaNo();  // no area lies above it

// Closes the area numbered n and, unless close answered 1, releases and frees it.
// Answers close's result (0 when the slot was empty).
Result closeArea(uint16_t n);
void closeAllAreas();

// Aliases: the number of the area bound to name (0 none), without regard to case.
uint16_t aliasFind(std::string_view name);
// Binds an alias to an area. A bad alias raises generic 17 / 1010, a duplicate one
// generic 18 / 1011 (operation the alias, subsystem "DBCMD") and answers the
// handler's answer, or 1 when it answers 0.
Result aliasBind(Area* a, std::string_view name);
void aliasUnbind(Area* a);

bool netErr();
void setNetErr(bool v);

// Raises an error through the area's own error method (nullptr: launched as it
// is) and answers the handler's answer.
Result raiseError(Area* a, uint16_t genCode, uint16_t subCode, std::string_view description, std::string_view operation,
                  std::string_view subsystem = "DBCMD");

// Forgets every area and driver without closing anything (tests only).
void resetDb();

}  // namespace rt::db
