// The record cache of an area: the records the server read ahead with the last
// positioning answer, and the schedule by which skips are served from them or
// asked of the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kel {

struct ClientArea;

// Slot flags the cache writes into the blocks it holds.
constexpr uint16_t kSlotEndOfData = 0x0008;
constexpr uint16_t kSlotBeginOfData = 0x0010;
constexpr uint16_t kSlotNoRecord = 0x0020;

// The payload offset of a skip's record count and the frame offset of its cursor.
constexpr size_t kSkipCountOffset = 16;
constexpr size_t kCacheCursorOffset = 20;
constexpr size_t kRecordCountOffset = 14;

// size = batchSize = n; the counts lowered to n.
void CacheClamp(ClientArea* a, uint16_t n);
// Empties the cache; keep = true remembers the cursor for the next skip.
void CacheReset(ClientArea* a, bool keep);
// Every area of the AreaTable, after the SET DELETED mode sent to the server changed: the
// records read ahead and the remembered key numbers and counts no longer hold.
void CacheResetAll();
// The other areas of the AreaTable on the table of `a`, after a change committed through
// `a`: the records they read ahead (their place kept for the next skip) and their
// remembered key numbers and counts no longer hold.
void CacheResetSameTable(const ClientArea* a);
// Forgets the area's remembered key number and key count: the table may have changed
// since they were taken. Every forgetting goes through here; a skip only moves the number.
void InvalidateKeyCaches(ClientArea* a);
// Before the positioning request in sendBuf.get() goes to the server: an absolute move or
// a re-read (a skip of 0) is answered for the table as the server holds it now, so the
// area's remembered key positions are forgotten; a relative skip carries them.
void ForgetKeysOnMove(ClientArea* a, uint16_t code);
// True for the requests whose answers fill the cache.
bool IsPositioning(uint16_t code);
// For a positioning request in sendBuf.get(): true when the move is served from the
// cache; else the record count and cursor are written into the request.
bool CachePreCheck(ClientArea* a, uint16_t code);
// Takes the positioning answer `frame`: 0, or the error handler's answer for an answer
// whose blocks do not fit the frame or the slots (the cache is then empty).
uint16_t CacheStore(ClientArea* a, std::span<const uint8_t> frame);
// The records a re-read asks for after a run of single skips.
uint16_t ReadAheadCount(const ClientArea* a);

}  // namespace kel
