// The current record of an area and its RecordBlocks: the changes the client
// sends, the record the cache serves and the changes an answer brings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kel {

struct ClientArea;

// Every column of the TransferList empty and not decoded; the deleted mark and the
// change counters 0.
void ClearRecordColumns(ClientArea* a);

// Writes the block of the current record's changes into `block`: its length, or 0
// after raising an error (the changed marks then stay as they were).
uint16_t EncodeChanges(ClientArea* a, std::span<uint8_t> block);
// Writes the change part at `offset` of sendBuf.get()'s payload and completes the header:
// 0, or the result of the error raised when it cannot be built (never 0).
uint16_t BuildChangePart(ClientArea* a, uint16_t offset);

// The cache's current record into the columns, or the end-of-data position.
// 0, or the error handler's answer (the record then stays cleared).
uint16_t DecodeRecord(ClientArea* a);
// The first block of the answer in recvBuf.get() applied to the current record. 0, or
// the error handler's answer (the record then stays as it was).
uint16_t DecodeChanges(ClientArea* a);

}  // namespace kel
