// Record updates, server-side appends, the record count and the key position and count.
#include "server/answer.h"
#include "server/store/order_keys.h"
#include "server/tables/change_part.h"
#include "server/tables/table_answers.h"
#include "server/tables/traversal.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"

namespace kelsrv {

namespace {

using namespace kel;

constexpr size_t kAppendPayload = 6;

// An answer whose payload is one i32.
Bytes NumberAnswer(uint16_t code, uint16_t flags, int32_t n)
{
    Bytes a = HeaderAnswer(code, flags, 4);
    PutU32(a.data() + kHeaderSize, uint32_t(n));
    return a;
}

}  // namespace

Bytes AnswerUpdate(TableSession& s, const Request& rq)
{
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(REQ_UPDATE_RECORD, "Work area not open");
    if (rq.header.param1 != 1)
        return ErrorAnswer(REQ_UPDATE_RECORD, "Update without a change part");
    std::lock_guard lock(area->table->mutex);
    const AppliedChanges applied = ApplyChangePart(*area, rq.frame, rq.header.param2);
    if (!applied.error.empty())
        return ChangeRefusal(REQ_UPDATE_RECORD, applied.error, applied.keyColumnsUnknown);
    if (!applied.newRecord)
        return HeaderAnswer(REQ_UPDATE_RECORD, ResponseFlags::Done);
    return NumberAnswer(REQ_UPDATE_RECORD, ResponseFlags::Done | ResponseFlags::RecNo, applied.record);
}

// The record left behind takes its changes first; then a blank record is added, locked for
// the area and, when asked, its other record locks released. While another owner holds the
// file lock nothing is appended: the answer lacks 0x0100.
Bytes AnswerAppend(TableSession& s, const Request& rq)
{
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(REQ_APPEND, "Work area not open");
    if (rq.frame.size() < kHeaderSize + kAppendPayload || rq.header.param1 > 1)
        return ErrorAnswer(REQ_APPEND, "Append request not valid");
    if (area->readOnly)
        return ErrorAnswer(REQ_APPEND, "Work area is read-only");
    const bool release = GetU16(rq.frame.data() + kHeaderSize + 4) != 0;
    std::lock_guard lock(area->table->mutex);
    if (rq.header.param1 == 1) {
        const AppliedChanges applied = ApplyChangePart(*area, rq.frame, rq.header.param2);
        if (!applied.error.empty())
            return ChangeRefusal(REQ_APPEND, applied.error, applied.keyColumnsUnknown);
    }
    StoredTable& t = *area->table;
    if (t.locks.FileLockedByOther(area->owner))
        return HeaderAnswer(REQ_APPEND, ResponseFlags::Done);
    t.data.records.push_back(BlankRecord(t.data));
    const auto r = int32_t(t.data.records.size());
    PutRecordKeys(t.data, r);
    if (release)
        t.locks.ReleaseRecords(area->owner);
    t.locks.LockRecord(area->owner, r);
    area->position = r;
    area->batch.clear();
    return NumberAnswer(REQ_APPEND, ResponseFlags::Done | ResponseFlags::Yes, r);
}

Bytes AnswerRecCount(TableSession& s, const Request& rq)
{
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(REQ_REC_COUNT, "Work area not open");
    std::lock_guard lock(area->table->mutex);
    return NumberAnswer(REQ_REC_COUNT, ResponseFlags::Done, int32_t(area->table->data.records.size()));
}

// Key number of the record the cursor names in the last batch (else the area's position),
// and the key count, in the traversal of the order at the request's place of the client's
// list (the controlling order when the place names none); refused in an order another area
// dropped.
Bytes AnswerKeyPosition(TableSession& s, const Request& rq)
{
    const uint16_t code = rq.header.requestCode;
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(code, "Work area not open");
    std::lock_guard lock(area->table->mutex);
    const Table& t = area->table->data;
    const int asked = area->OrderAt(rq.header.param1, t, true);
    const int named = asked >= 0 ? asked : area->focusOrder;
    if (const std::string dropped = DroppedOrderError(t, named); !dropped.empty())
        return ErrorAnswer(code, dropped);
    const auto order = TraversalOf(*area, t, s.deletedMode == 1, named);
    if (code == REQ_KEY_COUNT)
        return NumberAnswer(code, ResponseFlags::Done, order->KeyCount());
    if (rq.frame.size() < kHeaderSize + 2)
        return ErrorAnswer(code, "Key number request too short");
    const uint16_t cursor = GetU16(rq.frame.data() + kHeaderSize);
    const int32_t r = cursor < area->batch.size() ? area->batch[cursor] : area->position;
    return NumberAnswer(code, ResponseFlags::Done, order->KeyNo(r));
}

}  // namespace kelsrv
