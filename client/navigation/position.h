// The position of an area as the runtime asks for it: flags, record number, count.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

rt::db::Result Flush(rt::db::Area* a);
rt::db::Result Found(rt::db::Area* a, bool* found);
rt::db::Result Bof(rt::db::Area* a, bool* bof);
rt::db::Result Eof(rt::db::Area* a, bool* eof);
rt::db::Result Deleted(rt::db::Area* a, bool* deleted);
#if KEL_RT_SLOTS == 100
rt::db::Result RecNo(rt::db::Area* a, int32_t* recNo);
rt::db::Result RecId(rt::db::Area* a, rt::Item* id);
#else
rt::db::Result RecNo(rt::db::Area* a, rt::Item* recNo);
#endif
rt::db::Result RecCount(rt::db::Area* a, int32_t* count);

struct ClientArea;

// Makes lastRecNo the table's record count, asking the server when the area cannot
// know it: shared without the file lock, or nothing has told it yet.
rt::db::Result KnowRecCount(ClientArea* c);

// The record number the area reports: the one of an appended record not yet sent
// while one waits, else the current one.
int32_t CurrentRecNo(const rt::db::Area* a);

}  // namespace kel
