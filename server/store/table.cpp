/*
 * Builds empty values and blank records: a date column's empty value is eight spaces, and every
 * other type keeps the Value defaults.
 */
#include "server/store/table.h"

namespace kelsrv {

Value EmptyValue(const Column& c)
{
    Value v;
    if (c.type == kel::ColumnType::Date)
        v.text.assign(8, ' ');
    return v;
}

Record BlankRecord(const Table& t)
{
    Record r;
    for (const Column& c : t.columns)
        r.values.push_back(EmptyValue(c));
    r.keyValues.resize(t.keySlots);
    for (const KeyColumn& k : t.keyColumns)
        r.keyValues[k.slot] = EmptyValue(k.column);
    return r;
}

}  // namespace kelsrv
