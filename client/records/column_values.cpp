/*
 * Frees a column's memo text only when the column owns it; the reference and the flag are cleared
 * either way.
 */
#include "client/records/column_values.h"

#include "client/drivers/client_area.h"
#include "platform/runtime/memory.h"

namespace kel {

void FreeMemoText(ColumnSlot& col)
{
    if (col.flags & ColumnFlags::OwnsMemo)
        rt::release(col.ref);
    col.ref = nullptr;
    col.flags &= ~ColumnFlags::OwnsMemo;
}

}  // namespace kel
