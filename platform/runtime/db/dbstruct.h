// The language functions that describe the current area's fields, asked through
// the area's fieldCount and fieldInfo methods so that any driver answers them:
// DBSTRUCT() → {{name, type letter, length, decimals}, ...} ({} without an area);
// FIELDTYPE(n) → the type letter, FIELDLEN(n) → the length, FIELDDEC(n) → the
// decimals of field n ("" or 0 without an area or such a field).
#pragma once

namespace rt::db {

void dbStruct();
void fieldType();
void fieldLen();
void fieldDec();

}  // namespace rt::db
