// SET values. Each setting holds a runtime value; setSet() returns the previous
// one, like the language's SET() function, which names a setting by its number.
#pragma once

#include "platform/runtime/item.h"
#include "platform/runtime/line.h"

#include <optional>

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
    Cancel,      // logical, .T.
    Debug,       // logical, .F.
    Color,       // text, "W/N,N/W,N,N,N/W"
    Cursor,      // numeric, 1
    AutOpen,     // logical, .T.
    AutOrder,    // numeric, 0
    AutoShare,   // numeric, 0; the newer line only
    Confirm,     // logical, .F.
    Count
};

Item getSet(Set s);
// A value of the wrong type is ignored; a logical setting also takes the texts "ON"
// and "OFF" (any case, blanks around them). Returns the previous value.
Item setSet(Set s, Item v);

// The setting of a language SET number: EXACT 1, FIXED 2, DECIMALS 3, DATEFORMAT 4,
// EPOCH 5, PATH 6, DEFAULT 7, EXCLUSIVE 8, SOFTSEEK 9, UNIQUE 10, DELETED 11,
// CANCEL 12, DEBUG 13, COLOR 15, CURSOR 16, CONFIRM 27, AUTOPEN 45, AUTORDER 46 and,
// in the newer line, AUTOSHARE 47; none for any other number.
std::optional<Set> setByNumber(int n);

// Shorthands for the settings the client reads.
bool setDeleted();
int setEpoch();
bool setExclusive();

// Back to the start-up values (tests only).
void resetSets();

}  // namespace rt
