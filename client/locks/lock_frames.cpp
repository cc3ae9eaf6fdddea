/*
 * Fills the session's send buffer for the lock requests and reads the lock-owner and lock-list
 * answers. The Put functions write the request words and a 32-bit record number just past the
 * header; the caller then exchanges the buffer. The parsers take every field through BoundedReader
 * or the frame's size, so a short frame gives shorter fields instead of reads past its end.
 */
#include "client/locks/lock_frames.h"

#include "client/exchange/exec_cmd.h"
#include "client/session/session_state.h"
#include "wire/byte_order.h"
#include "wire/frame.h"
#include "wire/wire_text.h"

#include <algorithm>

namespace kel {

namespace {

constexpr uint16_t kLockTries = 1;
constexpr uint16_t kLockRetryMs = 100;
constexpr size_t kAnswerFlagOffset = 10;
constexpr size_t kOwnerSessionOffset = 16;
constexpr size_t kOwnerDateOffset = 20;
constexpr size_t kOwnerDateSize = 8;
constexpr size_t kOwnerTextOffset = 29;
constexpr size_t kNumberSize = 4;

// Four bytes at the header's end, which is why record requests are four bytes longer than the bare
// header.
void PutRecord(int32_t recNo) { PutU32(Session().comm.sendBuf.get() + kHeaderSize, uint32_t(recNo)); }

}  // namespace

void PutLockRequest(uint16_t kind, int32_t recNo)
{
    PutRequestArgs(kind, kLockTries, kLockRetryMs, 0);
    PutRecord(recNo);
}

void PutUnlockRequest(int32_t recNo)
{
    PutRequestArgs(0, 0, 0, 0);
    PutRecord(recNo);
}

void PutRecordQuery(uint16_t argument, int32_t recNo)
{
    PutRequestArgs(0, argument, 0, 0);
    PutRecord(recNo);
}

LockOwner ParseLockOwner(std::span<const uint8_t> frame)
{
    const BoundedReader r{frame};
    LockOwner owner;
    owner.named = r.U16(kAnswerFlagOffset) != 0;
    owner.session = int16_t(r.U16(kOwnerSessionOffset));
    // The date is clamped to the bytes present: a 25-byte frame yields 5 date characters, and a
    // frame of 20 bytes or fewer yields none.
    if (frame.size() > kOwnerDateOffset) {
        const size_t n = std::min(kOwnerDateSize, frame.size() - kOwnerDateOffset);
        owner.date.assign(frame.begin() + kOwnerDateOffset, frame.begin() + std::ptrdiff_t(kOwnerDateOffset + n));
    }
    owner.text = TakeText(frame, kOwnerTextOffset, frame.size()).text;
    return owner;
}

std::vector<int32_t> ParseLockList(std::span<const uint8_t> frame)
{
    const BoundedReader r{frame};
    // Only whole four-byte numbers after the header count, and a frame no longer than the header
    // gives room 0.
    const size_t room = frame.size() > kHeaderSize ? (frame.size() - kHeaderSize) / kNumberSize : 0;
    // The count word is capped by room: with room for 3 numbers, a count of 5 yields 3 records.
    const size_t n = std::min<size_t>(r.U16(kAnswerFlagOffset), room);
    std::vector<int32_t> records(n);
    for (size_t i = 0; i < n; ++i)
        records[i] = int32_t(r.U32(kHeaderSize + i * kNumberSize));
    return records;
}

std::optional<std::vector<int32_t>> WholeLockList(std::span<const uint8_t> frame)
{
    std::vector<int32_t> records = ParseLockList(frame);
    // Any capping rejects the list: a count of 5 with 3 read gives none. A count of 0 gives an
    // empty list, not none.
    if (records.size() != BoundedReader{frame}.U16(kAnswerFlagOffset))
        return std::nullopt;
    return records;
}

}  // namespace kel
