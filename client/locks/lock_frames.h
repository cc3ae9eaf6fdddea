// The lock requests of an area and what their answers tell: the grant of a lock, the
// owner of a record's lock and the records an area holds, each read within its frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kel {

// REQ_LOCK kinds.
constexpr uint16_t kLockKindExclusive = 0x0001;  // the current record alone
constexpr uint16_t kLockKindRecord = 0x0002;     // a record beside the other locks
constexpr uint16_t kLockKindFile = 0x0004;
constexpr uint16_t kLockKindPhantom = 0x0008;  // the area stands past the last record
constexpr uint16_t kLockKindCurrent = 0x0010;  // a record lock of the current record

// REQ_REC_STATUS information types.
constexpr uint16_t kRecStatusDeleted = 1;
constexpr uint16_t kRecStatusLocked = 2;

// Request lengths, the 16 header bytes included.
constexpr uint16_t kRecordRequestLength = 20;
constexpr uint16_t kLockListRequestLength = 16;
constexpr uint16_t kUnlockPayload = 4;

// Writes the header words and record number of REQ_LOCK into sendBuf: one try, 100 ms
// between tries.
void PutLockRequest(uint16_t kind, int32_t recNo);
// Writes the header words and record number of REQ_UNLOCK's payload (0: every lock).
void PutUnlockRequest(int32_t recNo);
// Writes a request whose argument 10 and record number are all it says (REQ_REC_STATUS,
// REQ_LOCK_OWNER), or, with recNo unused, REQ_LOCK_LIST.
void PutRecordQuery(uint16_t argument, int32_t recNo);

struct LockOwner {
    bool named = false;  // the server names an owner
    int16_t session = 0;
    std::string date;  // YYYYMMDD, fewer characters when the frame ends early
    std::string text;
};

// A REQ_LOCK_OWNER answer; nothing is read past the frame.
LockOwner ParseLockOwner(std::span<const uint8_t> frame);
// The record numbers of a REQ_LOCK_LIST answer, in answer order: its count, but no more
// than the frame holds.
std::vector<int32_t> ParseLockList(std::span<const uint8_t> frame);
// The list of a REQ_LOCK_LIST answer as its count says; none when the frame holds fewer.
std::optional<std::vector<int32_t>> WholeLockList(std::span<const uint8_t> frame);

}  // namespace kel
