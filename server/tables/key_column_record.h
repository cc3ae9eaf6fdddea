// The column record that describes a key column the client fills, in the open and
// create-order answers.
#pragma once

#include "server/store/table.h"
#include "wire/column_record.h"

namespace kelsrv {

inline kel::ColumnRecord KeyColumnRecord(const KeyColumn& k)
{
    kel::ColumnRecord r;
    r.flags = kel::ColumnFlags::KeyColumn;
    r.type = uint16_t(k.column.type);
    r.length = k.column.length;
    r.id = k.id;
    r.name = k.column.name;
    return r;
}

}  // namespace kelsrv
