#include "client/memo/memo_transfer.h"

#include "client/area/area_alive.h"
#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/exchange/send_receive.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "platform/runtime/memory.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/memo_frames.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace kel {

namespace {

constexpr size_t kFlagsOffset = 8;
constexpr size_t kCodeOffset = 2;
constexpr size_t kGoAheadSize = 4;

CommBuffers& Comm() { return Session().comm; }

std::span<uint8_t> SendSpace() { return {Comm().sendBuf.get(), Comm().commCapacity}; }

int16_t AreaIndex(const ClientArea* a) { return int16_t(a->area.areaNo - 1); }

bool Translated(const ColumnSlot& col) { return col.flags & ColumnFlags::MemoTranslated; }

uint16_t NotConnected() { return RaiseClientError(nullptr, ErrorKind::NET, SubCode::NotConnectedToKelvaran, 0, 0); }

uint16_t ConnectionLost(uint16_t operationKey, uint16_t detailKey)
{
    Session().connected = 0;
    Disconnect(true);
    return RaiseClientError(nullptr, ErrorKind::NET, SubCode::NetworkConnectionLost, operationKey, detailKey);
}

// The next frame into recvBuf: its length, or 0 when the receive failed.
size_t ReceiveFrame()
{
    uint8_t* answer = Comm().recvBuf.get();
    const int got = Receive(&answer, Comm().commCapacity);
    return got > 0 ? size_t(got) : 0;
}

std::span<const uint8_t> Received(size_t length) { return {Comm().recvBuf.get(), length}; }

// An answer that carries a header and the response code RSP_MEMO_SET.
bool IsMemoSet(size_t length)
{
    return length >= kHeaderSize && GetU16(Comm().recvBuf.get() + kCodeOffset) == RSP_MEMO_SET;
}

// Sends `length` bytes of sendBuf; its flags word reads 0 afterwards, as after every
// request the exchange sends.
bool SendFrame(size_t length)
{
    const bool sent = Send(Comm().sendBuf.get(), uint16_t(length)) >= 0;
    PutU16(Comm().sendBuf.get() + kFlagsOffset, 0);
    return sent;
}

// Appends a piece to the text gathered so far; false when the chain breaks: a piece past
// the announced length, or an empty piece while text is missing.
bool TakePiece(ClientArea* a, const ColumnSlot& col, uint8_t* text, size_t& got, size_t length,
               std::span<const uint8_t> piece, bool continuation)
{
    if (piece.size() > length - got || (continuation && piece.empty()))
        return false;
    std::memcpy(text + got, piece.data(), piece.size());
    if (Translated(col))
        XlateFromServer(a, text + got, piece.size());
    got += piece.size();
    return true;
}

// The pieces after the first answer, each asked for with the continuation request.
bool ReadContinuations(ClientArea* a, const ColumnSlot& col, uint8_t* text, size_t& got, size_t length)
{
    while (got < length) {
        std::copy(MemoReadContinuation.begin(), MemoReadContinuation.end(), Comm().sendBuf.get());
        if (Send(Comm().sendBuf.get(), uint16_t(MemoReadContinuation.size())) < 0)
            return false;
        const size_t n = ReceiveFrame();
        if (n == 0 || !TakePiece(a, col, text, got, length, PieceOf(Received(n)), true))
            return false;
    }
    return true;
}

// What one pass of a memo write came to: 0, or the failure to hand back (never 0 for a
// failed write); the outcome, and the error handler's answer to a refusal.
struct WriteOutcome {
    uint16_t result = 0;
    Outcome outcome = Outcome::Done;
    uint16_t handlerAnswer = 0;
};

uint16_t Failed(uint16_t r) { return r ? r : uint16_t(rt::db::kFailure); }

WriteOutcome Lost(uint16_t operationKey, uint16_t detailKey)
{
    return {Failed(ConnectionLost(operationKey, detailKey)), Outcome::Lost};
}

// The server's RSP_MEMO_SET in recvBuf, judged.
WriteOutcome Verdict(ClientArea* a)
{
    const Exchanged e = JudgeAnswer(a);
    return {e.result, e.outcome, e.handlerAnswer};
}

// Sends the pieces after the first frame, each after the server's go-ahead.
WriteOutcome WritePieces(ClientArea* a, const ColumnSlot& col, std::span<const uint8_t> text, size_t sent)
{
    while (sent < text.size()) {
        const size_t n = ReceiveFrame();
        if (n == 0)
            return Lost(TextKey::WriteMemo1, TextKey::Receive);
        if (n != kGoAheadSize) {
            if (!IsMemoSet(n))
                return Lost(TextKey::WriteMemo1, TextKey::Receive);
            // The server ended the write before the whole text went: a refusal ends it as
            // the handler leaves it, a done answer is never a success.
            if (const WriteOutcome v = Verdict(a); v.result != 0)
                return v;
            return {Failed(
                RaiseClientError(a, ErrorKind::SRV, SubCode::ServerError, TextKey::WriteMemo1, TextKey::Unknown))};
        }
        const size_t k = std::min(kMemoNextPieceMax, text.size() - sent);
        const size_t length = BuildPieceFrame(SendSpace(), text.subspan(sent, k));
        if (Translated(col))
            XlateToServer(a, Comm().sendBuf.get() + kPieceHeadSize, k);
        if (!SendFrame(length))
            return Lost(TextKey::WriteMemo3, TextKey::Send);
        sent += k;
    }
    return {};
}

// The whole text once: the first frame, the pieces, the final answer.
WriteOutcome SendMemoText(ClientArea* a, const ColumnSlot& col, const MemoRequest& rq, std::span<const uint8_t> text)
{
    const size_t frameLength = BuildMemoWriteFirst(SendSpace(), rq, text);
    const size_t n = frameLength - kMemoRequestSize;
    if (Translated(col))
        XlateToServer(a, Comm().sendBuf.get() + kMemoRequestSize, n);
    if (!SendFrame(frameLength))
        return Lost(TextKey::WriteMemo1, TextKey::Send);
    if (const WriteOutcome pieces = WritePieces(a, col, text, n); pieces.result)
        return pieces;
    const size_t answer = ReceiveFrame();
    if (answer == 0)
        return Lost(TextKey::WriteMemo2, TextKey::Receive);
    if (!IsMemoSet(answer))
        return {Failed(
            RaiseClientError(a, ErrorKind::KEL, SubCode::InternalError, TextKey::WriteMemo, TextKey::NotRspMemoSet))};
    return Verdict(a);
}

}  // namespace

uint16_t ReadMemo(ClientArea* a, uint16_t column, uint8_t** out)
{
    *out = nullptr;
    if (!Session().connected)
        return NotConnected();
    ColumnSlot& col = a->columns[column];
    MemoRequest rq;
    rq.column = column;
    rq.recNo = a->recNo;
    BuildMemoReadRequest(SendSpace(), rq);
    const Exchanged e = Exchange(REQ_READ_MEMO, AreaIndex(a), uint16_t(kMemoRequestSize));
    if (e.result)
        return e.result;
    const auto first = ParseMemoReadAnswer(e.Frame());
    if (!first)
        return ConnectionLost(TextKey::ReadMemo, TextKey::Receive);
    col.value.memoLength = first->length;
    if (first->length == 0)
        return 0;
    auto* block = static_cast<uint8_t*>(rt::allocateOrNull(size_t(first->length) + 1));
    if (!block)
        return RaiseClientError(a, ErrorKind::KEL, SubCode::OutOfMemory, TextKey::ReadMemo1, 0);
    size_t got = 0;
    if (!TakePiece(a, col, block, got, first->length, first->piece, false) ||
        !ReadContinuations(a, col, block, got, first->length)) {
        rt::release(block);  // before the tear-down, which may close the area
        return ConnectionLost(TextKey::ReadMemo, TextKey::Receive);
    }
    block[first->length] = 0;
    *out = block;
    return 0;
}

uint16_t WriteMemo(ClientArea* a, uint16_t column, bool last, Outcome* outcome)
{
    if (!Session().connected)
        return NotConnected();
    const ColumnSlot& col = a->columns[column];
    if (!(col.flags & ColumnFlags::OwnsMemo))
        return RaiseClientError(a, ErrorKind::KEL, SubCode::InternalError, TextKey::WriteMemo,
                                TextKey::AttemptToWriteUnchangedMemoField);
    const uint32_t length = col.value.memoLength;
    if (length > kMaxMemoLength)
        return RaiseClientError(a, ErrorKind::KEL, SubCode::InternalLimitExceeded, TextKey::WriteMemo,
                                TextKey::MemoLimitedTo64K);
    if (length != 0 && !col.ref)
        return RaiseClientError(a, ErrorKind::KEL, SubCode::OutOfMemory, TextKey::WriteMemo, 0);
    const std::span<const uint8_t> text(col.ref, length);
    MemoRequest rq;
    rq.clientId = Session().clientId;
    rq.areaIndex = uint16_t(AreaIndex(a));
    rq.flags = last ? kMemoLastFlag : 0;
    rq.column = column;
    rq.recNo = a->recNo;
    const AreaWatch watch = WatchArea(a);
    for (;;) {
        const WriteOutcome w = SendMemoText(a, col, rq, text);
        if (outcome)
            *outcome = w.outcome;
        // A refusal whose handler answered retry: the text goes again from its first frame,
        // unless the handler closed the area.
        if (w.outcome != Outcome::Refused || w.handlerAnswer != rt::kAnswerRetry || !AreaAlive(watch))
            return w.result;
    }
}

}  // namespace kel
