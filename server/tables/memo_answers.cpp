/*
 * Serves memo reads and writes that travel in pieces, and keeps the unfinished transfer in the
 * session between frames. A read copies the whole text under the table mutex, sends the first
 * piece in its answer and leaves the rest in memoRead for NextMemoReadPiece. A write checks the
 * column, record and lock at its start, gathers pieces in memoWrite's chain and answers each
 * incomplete step with the go-ahead. When the chain is complete it checks again and stores the
 * text under the mutex. A new read or write request first clears the session's earlier state of
 * the same kind.
 */
#include "server/answer.h"
#include "server/tables/change_part.h"
#include "server/tables/memo_transfer.h"
#include "server/tables/table_answers.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/memo_frames.h"

#include <algorithm>

namespace kelsrv {

namespace {

using namespace kel;

// The memo value that a memo request names, or an error text. A write is refused while
// another session holds the record.
Value* MemoValue(OpenArea& area, uint16_t column, int32_t recNo, std::string& error, bool write = false)
{
    Table& t = area.table->data;
    // Refuses a column index past the table's columns as well as any column that is not a memo
    // column.
    if (column >= t.columns.size() || t.columns[column].type != ColumnType::Memo) {
        error = "Column " + std::to_string(column) + " is not a memo column";
        return nullptr;
    }
    // Record numbers count from 1, so record recNo sits at index recNo - 1.
    if (recNo < 1 || size_t(recNo) > t.records.size()) {
        error = "No record " + std::to_string(recNo);
        return nullptr;
    }
    // Only writes test the lock; the assignment fills `error` and tests it in one step.
    if (write && !(error = LockedAgainst(area, recNo)).empty())
        return nullptr;
    Record& r = t.records[size_t(recNo - 1)];
    // A record with fewer values than the table has columns is grown, even on a read, so the memo
    // slot always exists.
    r.values.resize(t.columns.size());
    return &r.values[column];
}

// Every final step sets more to false, and error answers also carry the RSP_MEMO_SET code.
MemoWriteStep Final(const std::string& error)
{
    if (!error.empty())
        return {ErrorAnswer(RSP_MEMO_SET, error), false};
    return {HeaderAnswer(RSP_MEMO_SET, ResponseFlags::Done), false};
}

// Stores the gathered text in its record.
MemoWriteStep Commit(TableSession& s)
{
    MemoWriteRest& w = s.memoWrite;
    // Cleared first, so a closed area or a failed check still ends the write.
    w.active = false;
    OpenArea* area = s.Area(w.request.areaIndex);
    if (!area)
        return Final("Work area not open");
    std::lock_guard lock(area->table->mutex);
    std::string error;
    // Checked again because the mutex was released between frames, and another session may have
    // locked the record in the meantime.
    Value* v = MemoValue(*area, w.request.column, w.request.recNo, error, true);
    if (v) {
        const auto text = w.chain.Take();
        v->text.assign(text.begin(), text.end());
    }
    return Final(error);
}

MemoWriteStep Next(TableSession& s)
{
    // A complete chain is stored at once; otherwise the session gets the go-ahead and more is
    // true.
    if (s.memoWrite.chain.complete())
        return Commit(s);
    return {Bytes(MemoGoAhead.begin(), MemoGoAhead.end()), true};
}

}  // namespace

Bytes AnswerReadMemo(TableSession& s, const Request& rq)
{
    s.memoRead = {};
    auto read = ParseMemoRequest(rq.frame, REQ_READ_MEMO);
    if (!read)
        return ErrorAnswer(REQ_READ_MEMO, "Memo read request too short");
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(REQ_READ_MEMO, "Work area not open");
    std::string error;
    std::vector<uint8_t> text;
    {
        std::lock_guard lock(area->table->mutex);
        const Value* v = MemoValue(*area, read->column, read->recNo, error);
        if (!v)
            return ErrorAnswer(REQ_READ_MEMO, error);
        // The length travels as a 16-bit word, so a longer text is refused here rather than
        // truncated by the cast below.
        if (v->text.size() > kMaxMemoLength)
            return ErrorAnswer(REQ_READ_MEMO, "Memo text longer than 65535 bytes");
        text.assign(v->text.begin(), v->text.end());
    }
    // A 20000-byte text sends 8176 bytes here, then continuation pieces of 8190 and 3634.
    const size_t first = std::min(text.size(), kMemoAnswerPieceMax);
    Bytes a(kHeaderSize + first);
    BuildMemoReadAnswer(a, uint16_t(text.size()), std::span(text).first(first));
    // Keeps the copied text and the count already sent for the continuation requests.
    s.memoRead = {std::move(text), first};
    return a;
}

Bytes NextMemoReadPiece(TableSession& s)
{
    MemoReadRest& r = s.memoRead;
    if (!r.Pending())
        return {};
    // Each continuation takes at most kMemoReadPieceMax bytes from where the last piece ended.
    const size_t k = std::min(r.text.size() - r.sent, kMemoReadPieceMax);
    Bytes f(kPieceHeadSize + k);
    BuildPieceFrame(f, std::span(r.text).subspan(r.sent, k));
    r.sent += k;
    // Reset once everything is sent, so a further continuation request gets an empty answer.
    if (!r.Pending())
        r = {};
    return f;
}

MemoWriteStep BeginMemoWrite(TableSession& s, const Request& rq)
{
    s.memoWrite = {};
    std::span<const uint8_t> first;
    auto write = ParseMemoRequest(rq.frame, REQ_WRITE_MEMO, &first);
    if (!write)
        return Final("Memo write frame not valid");
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return Final("Work area not open");
    if (area->readOnly)
        return Final("Work area is read-only");
    {
        std::lock_guard lock(area->table->mutex);
        std::string error;
        // This check only validates, so a refusal comes before the client sends any piece; nothing
        // is stored yet.
        if (!MemoValue(*area, write->column, write->recNo, error, true))
            return Final(error);
    }
    s.memoWrite.request = *write;
    s.memoWrite.chain = MemoChain(write->length);
    s.memoWrite.chain.Add(first, false);
    s.memoWrite.active = true;
    return Next(s);
}

MemoWriteStep ContinueMemoWrite(TableSession& s, std::span<const uint8_t> frame)
{
    if (!s.memoWrite.active)
        return Final("No memo write under way");
    // A rejected piece discards the whole write, so the following frames find no write under way.
    if (!s.memoWrite.chain.Add(PieceOf(frame))) {
        s.memoWrite = {};
        return Final("Memo piece empty or longer than announced");
    }
    return Next(s);
}

}  // namespace kelsrv
