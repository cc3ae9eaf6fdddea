// Record and file locks of an area, held by the server, and what the area tells about
// its records and itself: the lock, unlock, rawlock, recInfo and info methods of both
// drivers. An area opened exclusively has every lock without asking.
#pragma once

#include "client/exchange/exchanged.h"
#include "platform/runtime/db/rdd.h"

#include <cstdint>

namespace kel {

struct ClientArea;

rt::db::Result Lock(rt::db::Area* a, rt::db::LockInfo* info);
rt::db::Result Unlock(rt::db::Area* a, rt::db::UnlockRecord record);
rt::db::Result RawLock(rt::db::Area* a, uint16_t action, int32_t recNo);
rt::db::Result RecInfo(rt::db::Area* a, rt::Item* recId, uint16_t code, rt::Item* value);
rt::db::Result Info(rt::db::Area* a, uint16_t code, rt::Item* value);

// Takes the REQ_LOCK answer `e` for a lock of `method` (rt::db::LockMethod) asked with
// record n: the file-lock mark, and for a granted lock lastRecNo and the current record
// the answer brings. `granted` tells the server's verdict. 0, or the error handler's
// answer when the record brought cannot be decoded (the lock stays granted).
uint16_t TakeLockAnswer(ClientArea* c, const Exchanged& e, uint16_t method, int32_t n, bool& granted);

// Whether record n (0: the current one) could be locked by the area, that is, whether
// nobody else holds it, into `free`; asked without taking or releasing any lock. 0, or
// the failure of the exchange.
rt::db::Result RecordLockFree(ClientArea* c, int32_t n, bool& free);

}  // namespace kel
