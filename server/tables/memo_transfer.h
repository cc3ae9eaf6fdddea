// Memo texts in pieces. A read's first answer comes from AnswerReadMemo; each further piece
// answers a 4-byte continuation request. A write begins with its first frame and, while
// text is missing, answers each frame with the 4-byte go-ahead; the last piece, or a fault,
// gets the RSP_MEMO_SET answer. The connection feeds the frames; the steps here are pure.
#pragma once
#include "server/config.h"
#include "server/tables/table_session.h"

#include <span>

namespace kelsrv {

constexpr size_t kMemoAnswerPieceMax = 8176;  // the first read answer stays within 8192 bytes
constexpr size_t kMemoReadPieceMax = 8190;    // a read continuation answer too

// The next piece frame of a read; empty when nothing is owed.
Bytes NextMemoReadPiece(TableSession& session);

struct MemoWriteStep {
    Bytes answer;       // the go-ahead, or the final answer
    bool more = false;  // a further piece is awaited
};
MemoWriteStep BeginMemoWrite(TableSession& session, const Request& rq);
// A piece frame of the write under way (its two length bytes, then text).
MemoWriteStep ContinueMemoWrite(TableSession& session, std::span<const uint8_t> frame);

}  // namespace kelsrv
