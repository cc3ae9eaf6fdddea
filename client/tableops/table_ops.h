// Operations on a whole server table: pack and zap of an area opened exclusively, and
// drop, exists, rename and rddInfo, which the runtime calls with the driver and names.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

rt::db::Result Pack(rt::db::Area* a);
rt::db::Result Zap(rt::db::Area* a);

// 0 dropped, 1 not dropped, or the error handler's answer (never 0 after an error).
rt::db::Result Drop(rt::db::Driver* d, rt::Item* table, rt::Item* index);
// 0 the table (or, with an index text, the index) exists, 1 it does not, or the error
// handler's answer (never 0 after an error).
rt::db::Result Exists(rt::db::Driver* d, rt::Item* table, rt::Item* index);
#if KEL_RT_SLOTS == 100
// 0 renamed, 1 refused, or the error handler's answer (never 0 after an error).
rt::db::Result Rename(rt::db::Driver* d, rt::Item* table, rt::Item* index, rt::Item* newName);
rt::db::Result RddInfo(rt::db::Driver* d, uint16_t type, uint32_t connection, rt::Item* value);
#endif

}  // namespace kel
