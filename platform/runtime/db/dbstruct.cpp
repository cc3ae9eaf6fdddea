/*
 * Answers DBSTRUCT, FIELDTYPE, FIELDLEN and FIELDDEC for the current area through its table's
 * fieldCount and fieldInfo, so the driver supplies every value. The three single-field queries
 * share fieldQuery, which range-checks the first parameter and falls back to an empty value of the
 * expected kind.
 */
#include "platform/runtime/db/dbstruct.h"

#include "platform/runtime/db/areas.h"
#include "platform/runtime/extend.h"

namespace rt::db {

namespace {

// What the area's fieldInfo tells of field n; NIL when it fails.
Item infoOf(Area* a, uint16_t n, uint16_t code)
{
    Item v;
    if (a->table->fieldInfo(a, n, code, &v) != kSuccess)
        return Item();
    return v;
}

// The field the first parameter numbers in the current area; 0 when there is none.
uint16_t fieldParam(Area* a)
{
    uint16_t count = 0;
    if (!a || !isParamNumeric(1) || a->table->fieldCount(a, &count) != kSuccess)
        return 0;
    int64_t n = parNum(1);
    // A number outside 1..count, such as 0 or count+1, gives 0, which callers read as no field.
    return n >= 1 && n <= count ? static_cast<uint16_t>(n) : 0;
}

void fieldQuery(uint16_t code, Item empty)
{
    Area* a = currentArea();
    uint16_t n = fieldParam(a);
    Item v = n ? infoOf(a, n, code) : Item();
    // A value counts only when its kind matches the fallback, so a driver answering NIL to
    // FIELDLEN yields 0.
    bool answered = empty.isString() ? v.isString() : v.isNumeric();
    ret(answered ? v : empty);
}

}  // namespace

void dbStruct()
{
    Item rows = Item::array();
    uint16_t count = 0;
    Area* a = currentArea();
    // Without an area, or when fieldCount fails, the result is an empty array.
    if (a && a->table->fieldCount(a, &count) == kSuccess) {
        for (uint16_t n = 1; n <= count; ++n) {
            Item row = Item::array();
            for (uint16_t code : {kFieldInfoName, kFieldInfoType, kFieldInfoLen, kFieldInfoDec})
                row.append(infoOf(a, n, code));
            rows.append(row);
        }
    }
    ret(rows);
}

void fieldType() { fieldQuery(kFieldInfoType, Item::text("")); }
void fieldLen() { fieldQuery(kFieldInfoLen, Item::integer(0)); }
void fieldDec() { fieldQuery(kFieldInfoDec, Item::integer(0)); }

}  // namespace rt::db
