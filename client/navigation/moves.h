// The movement and position methods both drivers share, and the key-position
// services of the order information. A move writes its payload into sendBuf,
// leaves its request in the PendingMove and lets goCold send it with the
// record's changes.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

rt::db::Result GoTop(rt::db::Area* a);
rt::db::Result GoBottom(rt::db::Area* a);
rt::db::Result Go(rt::db::Area* a, int32_t recNo);
rt::db::Result GoToId(rt::db::Area* a, rt::Item* id);
rt::db::Result Skip(rt::db::Area* a, int32_t n);
rt::db::Result SkipFilter(rt::db::Area* a, int32_t n);
rt::db::Result SkipRaw(rt::db::Area* a, int32_t n);
rt::db::Result Seek(rt::db::Area* a, bool soft, rt::Item* key, bool findLast);

// 1 when a record holds the key number (the area stands on it), 0 when none does (the
// area stands at the end of data) or the flush failed, else the forward-only error's answer.
int32_t KeyGoTo(rt::db::Area* a, int32_t keyNo);
// The key go-to of natural order: 1 when record `recNo` exists and SET DELETED does not
// hide it (the area stands on it), else 0 (the area stands at the end of data).
int32_t RecordGoTo(rt::db::Area* a, int32_t recNo);
// The key number of the current record in the order at `order`; 0 at the end of data and
// when the request failed (its error has been raised).
int32_t KeyNo(rt::db::Area* a, uint16_t order, uint16_t raw);
int32_t KeyCount(rt::db::Area* a, uint16_t order, uint16_t raw);

}  // namespace kel
