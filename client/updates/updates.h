// The record buffer of an area: going hot and cold (the flush that sends the
// record's changes, riding on the pending move where it can), putting values,
// appending, deleting and recalling.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

struct ClientArea;

rt::db::Result GoHot(rt::db::Area* a);
rt::db::Result GoCold(rt::db::Area* a);
rt::db::Result PutValue(rt::db::Area* a, uint16_t index, rt::Item* value);
rt::db::Result Append(rt::db::Area* a, bool releaseLocks);
rt::db::Result DeleteRec(rt::db::Area* a);
rt::db::Result Recall(rt::db::Area* a);

// Forgets the record's unsent changes, memo texts included: the area turns cold.
void DropRecordChanges(ClientArea* c);

}  // namespace kel
