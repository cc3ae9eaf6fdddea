// The area built from an accepted open answer: fields, alias, arena, orders, extra
// key columns and memo translation, then the first record.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

struct ClientArea;
struct OpenAnswer;

rt::db::Result OpenWithAnswer(rt::db::Area* a, rt::db::OpenInfo* info, const OpenAnswer& answer, uint16_t openFlags);
// The orders of an open answer that the open area's list lacks (made since it opened) join
// the list's end in the answer's order, with their key columns; a raised result when the
// area has no room for them.
rt::db::Result TakeLearnedOrders(ClientArea* c, const OpenAnswer& answer);
// Closes the table on the server after a failure that followed its acceptance and
// takes the area out of the AreaTable; answers r.
rt::db::Result FailedOpen(ClientArea* c, rt::db::Result r);
// SUPER open or create with the file's base name as the alias when the information
// gives none.
rt::db::Result SuperWithDefaultAlias(rt::db::Area* a, rt::db::OpenInfo* info,
                                     rt::db::Result (*method)(rt::db::Area*, rt::db::OpenInfo*));

}  // namespace kel
