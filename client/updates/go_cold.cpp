#include "client/area/area_alive.h"
#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/memo/memo_transfer.h"
#include "client/orders/order_create.h"
#include "client/records/column_values.h"
#include "client/records/record_codec.h"
#include "client/session/session_state.h"
#include "client/tables/table_methods.h"
#include "client/transport/comm_buffers.h"
#include "client/updates/updates.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kel {

using rt::db::Area;
using rt::db::Result;

namespace {

constexpr size_t kChangeFlagOffset = 10;
constexpr uint16_t kNoOperation = 0;
constexpr int kLearnTries = 2;  // the orders learned before a change lands

int16_t AreaIndex(const ClientArea* c) { return int16_t(c->area.areaNo - 1); }
uint8_t* SendFrame() { return Session().comm.sendBuf.get(); }

// What the requests of a flush came to: the failure to hand back (0 none), and whether the
// server refused the record's changes (the update, a memo text, or the move they rode on).
struct FlushOutcome {
    Result result = rt::db::kSuccess;
    bool refused = false;
};

FlushOutcome OutcomeOf(const Exchanged& e) { return {e.result, e.outcome == Outcome::Refused}; }

// The memo texts that changed, written after the update that announced them, to the
// record the update answer named; each loses its changed mark once written.
FlushOutcome WriteChangedMemos(ClientArea* c)
{
    if (c->changedMemos == 0)
        return {};
    for (uint16_t i = 0; i < c->transferCount; ++i) {
        const uint16_t column = c->transferList[i];
        ColumnSlot& col = c->columns[column];
        if (col.type != kColMemo || !(col.flags & ColumnFlags::Changed))
            continue;
        Outcome outcome = Outcome::Done;
        if (Result r = WriteMemo(c, column, c->changedMemos == 1, &outcome))
            return {r, outcome == Outcome::Refused};
        --c->changedMemos;
        col.flags &= ~ColumnFlags::Changed;
    }
    if (c->changedMemos != 0)
        return {RaiseClientError(c, ErrorKind::KEL, SubCode::InternalError, TextKey::WriteChangedMemos,
                                 TextKey::MemoChgdNotValid)};
    return {};
}

// The update answer's record number: the new record's, or the one of a record
// already known, which leaves lastRecNo where it was.
Result TakeUpdateAnswer(ClientArea* c, const Exchanged& e)
{
    if (!e.Has(ResponseFlags::RecNo))
        return rt::db::kSuccess;
    int32_t recNo = 0;
    if (Result r = AnswerI32(c, e, kHeaderSize, kNoOperation, recNo))
        return r;
    c->recNo = recNo;
    c->lastRecNo = std::max(c->lastRecNo, c->recNo);
    return rt::db::kSuccess;
}

// What a flush consumes: the changed marks, the change counts and the new-record mark
// with the record number it gives.
// A flush that fails puts them back, so the next flush sends all of it again; a new
// record the server has taken is not sent as new a second time.
class RecordMarks {
public:
    explicit RecordMarks(const ClientArea* c)
        : columns_(c->columns), chFlds_(c->chFlds), changedMemos_(c->changedMemos), appendPending_(c->appendPending),
          lastRecNo_(c->lastRecNo), recNo_(c->recNo)
    {
        const size_t n = size_t(c->transferCount) + c->keyColumnCount;
        for (size_t i = 0; i < n; ++i)
            flags_.push_back(c->columns[c->transferList[i]].flags);
    }

    void RecordTaken() { recordTaken_ = true; }

    // Back to the marks taken, unless the lost connection has ended the area's record.
    Result Restore(ClientArea* c, Result r) const
    {
        if (r == 0 || !Session().connected || c->columns != columns_)
            return r;
        for (size_t i = 0; i < flags_.size(); ++i)
            c->columns[c->transferList[i]].flags = flags_[i];
        c->chFlds = chFlds_;
        c->changedMemos = changedMemos_;
        if (!recordTaken_) {
            c->appendPending = appendPending_;
            c->lastRecNo = lastRecNo_;
            c->recNo = recNo_;
        }
        return r;
    }

private:
    const ColumnSlot* columns_;
    uint16_t chFlds_;
    uint16_t changedMemos_;
    uint16_t appendPending_;
    int32_t lastRecNo_;
    int32_t recNo_;
    bool recordTaken_ = false;
    std::vector<uint16_t> flags_;
};

// The change part as a REQ_UPDATE_RECORD of its own, then the memo texts.
FlushOutcome SendUpdate(ClientArea* c, RecordMarks& marks)
{
    PutRequestArgs(0, 0, 0, 0);
    if (Result r = BuildChangePart(c, 0))
        return {r};
    const Exchanged e = Exchange(REQ_UPDATE_RECORD, AreaIndex(c), ReadFrameLength(SendFrame(), LengthOrder::Host));
    if (e.Done())
        marks.RecordTaken();
    if (e.result)
        return OutcomeOf(e);
    if (Result t = TakeUpdateAnswer(c, e))
        return {t};
    return WriteChangedMemos(c);
}

// The move's outcome; its answer goes to the method that left the move, when it wants it.
FlushOutcome Deliver(const PendingMove& move, Exchanged e)
{
    const FlushOutcome f = OutcomeOf(e);
    if (move.answer)
        *move.answer = std::move(e);
    return f;
}

// The move alone, without a change part.
FlushOutcome SendMove(ClientArea* c, const PendingMove& move)
{
    PutU16(SendFrame() + kChangeFlagOffset, 0);
    PutU16(SendFrame() + kChangeFlagOffset + 2, 0);
    return Deliver(move, Exchange(move.code, AreaIndex(c), uint16_t(kHeaderSize + move.payloadLength)));
}

// The changes of a hot record with the pending move: in the move's frame when no
// memo changed, else an update of their own before the move. The move's frame is kept
// by this call meanwhile: the error handler's own flushes use the buffers too.
FlushOutcome FlushWithMove(ClientArea* c, const PendingMove& move, RecordMarks& marks)
{
    const uint16_t p = move.payloadLength;
    if (EnsureCommCapacity(size_t(c->recordSlotSize) + p + kHeaderSize, kNoOperation))
        return {rt::db::kFailure};
    if (c->changedMemos == 0) {
        if (Result r = BuildChangePart(c, p))
            return {r};
        Exchanged e = Exchange(move.code, AreaIndex(c), ReadFrameLength(SendFrame(), LengthOrder::Host));
        if (e.Done())
            marks.RecordTaken();
        return Deliver(move, std::move(e));
    }
    const std::vector<uint8_t> frame(SendFrame(), SendFrame() + kHeaderSize + p);
    if (const FlushOutcome u = SendUpdate(c, marks); u.result)
        return u;
    std::memcpy(SendFrame(), frame.data(), frame.size());
    return SendMove(c, move);
}

// The server refused the record's changes: they are dropped, and the record is read again
// as the server holds it, so that no later flush sends them. The flush fails with the
// refusal's answer, or 1 when the error handler granted a default.
Result DropRefusedChanges(Area* a, Result r)
{
    ClientArea* c = AsClient(a);
    DropRecordChanges(c);
    if (Session().connected)
        a->table->go(a, c->recNo);
    return r ? r : Result(rt::db::kFailure);
}

// The key columns recomputed before the record is sent. Key expressions may move other
// areas, so the pending move's frame is kept aside meanwhile.
Result RefreshBeforeSend(ClientArea* c, uint16_t payloadLength)
{
    if (!(c->areaFlags & (kAreaFlagPut | kAreaFlagKeyRefresh)))
        return rt::db::kSuccess;
    if (c->keyColumnCount > 0) {
        const std::vector<uint8_t> move(SendFrame(), SendFrame() + kHeaderSize + payloadLength);
        if (Result r = RefreshKeyColumns(c))
            return r;
        std::memcpy(SendFrame(), move.data(), move.size());
    }
    c->areaFlags &= ~kAreaFlagPut;
    return rt::db::kSuccess;
}

// Marks the area while its record is on its way: a block of the program that the flush
// runs (a key, the error handler) may move the area, and with it flush it again, or close it.
class Flushing {
public:
    explicit Flushing(ClientArea* c) : c_(c), watch_(WatchArea(c)) { c_->flushing = 1; }
    ~Flushing() { End(); }
    Flushing(const Flushing&) = delete;
    Flushing& operator=(const Flushing&) = delete;
    void End()
    {
        if (c_ && AreaAlive(watch_))
            c_->flushing = 0;
        c_ = nullptr;
    }

private:
    ClientArea* c_;
    AreaWatch watch_;
};

// Learns the table's orders and puts every key column of the current record, the pending
// move's frame kept aside meanwhile.
Result LearnKeyColumns(ClientArea* c, const std::vector<uint8_t>& moveFrame)
{
    Result r = LearnOrders(c);
    if (!r)
        r = RefreshKeyColumns(c);
    std::memcpy(SendFrame(), moveFrame.data(), moveFrame.size());
    return r;
}

// The hot record's changes, with the pending move. A change the server refused for leaving
// out key columns of orders made since the area opened goes again once the area has learned
// them; a refusal left standing drops the changes.
Result FlushHot(Area* a, const PendingMove& move, Flushing& flushing)
{
    ClientArea* c = AsClient(a);
    auto& st = Session();
    const std::vector<uint8_t> moveFrame(SendFrame(), SendFrame() + kHeaderSize + move.payloadLength);
    for (int learned = 0;; ++learned) {
        RecordMarks marks(c);
        const AreaWatch watch = WatchArea(c);
        FlushOutcome f = move.code == 0 ? SendUpdate(c, marks) : FlushWithMove(c, move, marks);
        if (!AreaAlive(watch))  // the error handler closed the area
            return f.result ? f.result : Result(rt::db::kFailure);
        if (f.result == kChangeNotStored) {
            // The move's order is gone: the change goes alone, then the move, whose refusal
            // is raised and may be retried without the change.
            marks.Restore(c, f.result);
            f = SendUpdate(c, marks);
            if (!AreaAlive(watch))
                return f.result ? f.result : Result(rt::db::kFailure);
            if (!f.result) {
                std::memcpy(SendFrame(), moveFrame.data(), moveFrame.size());
                f = SendMove(c, move);
                if (!AreaAlive(watch))
                    return f.result ? f.result : Result(rt::db::kFailure);
            }
        }
        if (f.result == kKeyColumnsUnknown) {
            marks.Restore(c, f.result);
            if (learned < kLearnTries) {
                const Result l = LearnKeyColumns(c, moveFrame);
                if (l == 0)
                    continue;
                // No room for the table's orders: the change cannot keep their keys.
                flushing.End();
                return AreaAlive(watch) && st.connected ? DropRefusedChanges(a, l) : l;
            }
            f = OutcomeOf(JudgeAnswer(c));  // orders keep coming: the refusal stands
        }
        flushing.End();
        CacheResetSameTable(c);  // the program's other areas of the table read it anew
        if (f.refused && st.connected)
            return DropRefusedChanges(a, f.result);
        if (f.result)
            return marks.Restore(c, f.result);
        c->areaFlags &= ~kAreaFlagHot;
        c->appendPending = 0;
        return rt::db::kSuccess;
    }
}

}  // namespace

void DropRecordChanges(ClientArea* c)
{
    for (size_t i = 0; i < size_t(c->transferCount) + c->keyColumnCount; ++i) {
        ColumnSlot& col = c->columns[c->transferList[i]];
        col.flags &= ~ColumnFlags::Changed;
        if (i < c->transferCount && col.type == kColMemo)
            FreeMemoText(col);
    }
    c->chFlds = 0;
    c->changedMemos = 0;
    c->appendPending = 0;
    c->areaFlags &= ~(kAreaFlagHot | kAreaFlagPut);
}

Result GoCold(Area* a)
{
    ClientArea* c = AsClient(a);
    auto& st = Session();
    const PendingMove move = st.pendingMove;
    st.pendingMove = {};
    if (c->flushing) {  // the move that led here is dropped
        const Result r = RaiseClientError(c, ErrorKind::KEL, SubCode::GeneralError, kNoOperation, 0);
        return r ? r : rt::db::kFailure;
    }
    // A flush is the application's point to see the table as it is now (a move forgets
    // when it is sent).
    if (move.code == 0)
        InvalidateKeyCaches(c);
    if (c->areaFlags & kAreaFlagHot) {
        Flushing flushing(c);
        if (Result r = RefreshBeforeSend(c, move.payloadLength))
            return r;
        if (Result r = FlushHot(a, move, flushing))
            return r;
    } else if (move.code != 0) {
        if (Result r = SendMove(c, move).result)
            return r;
    }
    c->chFlds = 0;
    c->changedMemos = 0;
    return rt::db::kSuccess;
}

}  // namespace kel
