// Relations on client areas. The runtime's base work area holds the relations; the client
// positions a child lazily: when its parent moves, the child only notes the relation as
// pending (childSync), and resolves it (forceRel) when one of its methods needs the record.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

rt::db::Result SetRel(rt::db::Area* a, rt::db::RelInfo* rel);
rt::db::Result ChildStart(rt::db::Area* child, rt::db::RelInfo* rel);
rt::db::Result ChildSync(rt::db::Area* child, rt::db::RelInfo* rel);
rt::db::Result ChildEnd(rt::db::Area* child, rt::db::RelInfo* rel);
// 0 when nothing is pending; else the result of positioning the area.
rt::db::Result ForceRel(rt::db::Area* a);

}  // namespace kel
