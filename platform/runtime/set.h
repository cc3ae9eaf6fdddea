// SET values. Each setting holds a runtime value; setSet() returns the previous
// one, like the language's SET() function.
#pragma once

#include "platform/runtime/item.h"
#include "platform/runtime/line.h"

namespace rt {

enum class Set {
    Exact,       // logical, .F.
    Fixed,       // logical, .F.
    Decimals,    // numeric, 2
    DateFormat,  // text, "mm/dd/yy"
    Epoch,       // numeric, 1900
    Path,        // text, ""
    Default,     // text, ""
    Exclusive,   // logical, .T.
    SoftSeek,    // logical, .F.
    Unique,      // logical, .F.
    Deleted,     // logical, .F.
    Color,       // text, "W/N,N/W,N,N,N/W"
    Cursor,      // numeric, 1
    AutOpen,     // logical, .T.
    AutOrder,    // numeric, 0
    AutoShare,   // numeric, 0; the newer line only
    Count
};

Item getSet(Set s);
Item setSet(Set s, Item v);  // a value of the wrong type is ignored; returns the previous value

// Shorthands for the settings the client reads.
bool setDeleted();
int setEpoch();
bool setExclusive();

// Back to the start-up values (tests only).
void resetSets();

}  // namespace rt
