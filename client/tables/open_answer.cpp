/*
 * Applies a server's open answer to a client area. It defines the runtime fields from the data
 * columns and opens through the parent table with a default alias. It sizes the area's order and
 * key storage, then turns column records into orders, extra key columns and column flags. Records
 * flagged as orders are paired, in sequence, with the answer's order texts and ids. A failure
 * unlinks the area through FailedOpen. TakeLearnedOrders later adds orders whose server ids the
 * area does not know yet.
 */
#include "client/tables/open_answer.h"

#include "client/area/arena.h"
#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_table.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/records/column_types.h"
#include "client/session/session_state.h"
#include "client/tables/table_frames.h"
#include "client/tables/table_names.h"
#include "client/tables/transfer_list.h"
#include "platform/runtime/memory.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/errors.h"
#include "wire/frame.h"
#include "wire/wire_text.h"

#include <algorithm>
#include <cstring>

namespace kel {

using rt::db::Area;
using rt::db::OpenInfo;
using rt::db::Result;

namespace {

// The field length given to the runtime for every memo column, whatever the record says.
constexpr uint16_t kMemoFieldLength = 10;
constexpr size_t kTagMax = kTagNameSize - 1;

// The key space an extra key column of the type takes in a record.
uint32_t KeyBytes(uint16_t type, uint16_t length)
{
    switch (type) {
    // A character key takes three bytes over its length: a 10-character key needs 13.
    case kColChar: return length + 3u;
    case kColInt: return 4;
    case kColLogical: return 2;
    case kColDate: return 9;
    case kColDouble: return 8;
    // Other types take no key space, so they never exhaust it.
    default: return 0;
    }
}

// The wire's memo type becomes the runtime memo type; every other type passes through.
uint16_t TakenType(uint16_t type) { return type == kColMemoWire ? uint16_t(kColMemo) : type; }

Result DefineFields(Area* a, const OpenAnswer& answer)
{
    // Only the data columns become runtime fields; records past them make none. The first refusal
    // is returned.
    if (Result r = a->table->setFieldExtent(a, answer.dataColumns))
        return r;
    for (uint16_t i = 0; i < answer.dataColumns; ++i) {
        const ColumnRecord& rec = answer.columns[i];
        const uint16_t type = TakenType(rec.type);
        rt::db::FieldInfo f{rec.name.c_str(),
                            ColumnTypeToFieldType(type),
                            0,
                            type == kColMemo ? kMemoFieldLength : rec.length,
                            rec.decimals,
                            0};
        if (Result r = a->table->addField(a, &f))
            return r;
    }
    return rt::db::kSuccess;
}

// Copies the text with its NUL into runtime memory, for the order's key expression.
char* CopyToRuntime(const std::string& s)
{
    auto* p = static_cast<char*>(rt::allocate(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Fills the slot at orderCount and counts it last, so the AddKeyColumn call that follows sees this
// order as orderCount - 1.
void AddOrder(ClientArea* c, const OpenAnswer& answer, const OrderTexts& t, uint16_t column, uint32_t id)
{
    const ColumnRecord& rec = answer.columns[column];
    OrderEntry& o = c->orders[c->orderCount];
    o = OrderEntry{};
    // With no bag name, the tag text fills the bag-name field and the tag name stays empty;
    // otherwise the tag is cut to kTagMax characters.
    if (t.bag.empty()) {
        CopyText(o.bagName, sizeof o.bagName, t.tag);
    } else {
        CopyText(o.tagName, sizeof o.tagName, std::string_view(t.tag).substr(0, kTagMax));
        CopyText(o.bagName, sizeof o.bagName, t.bag);
    }
    o.serverId = id;
    o.keyExpr = CopyToRuntime(t.keyExpr);
    // Translated in place from the server's code page; the length leaves out the NUL.
    XlateFromServer(c, reinterpret_cast<uint8_t*>(o.keyExpr), t.keyExpr.size());
    // A record past the data columns names the order's key column once it has made one.
    o.keyColumn = column < c->columnCount ? column : kNoKeyColumn;
    o.unique = (rec.flags & ColumnRecordFlags::Unique) != 0;
    o.descending = (rec.flags & ColumnRecordFlags::Descending) != 0;
    o.flags = (rec.flags & ColumnRecordFlags::KeyColumn) ? kOrderKeyColumn : 0;
    o.keyType = TakenType(rec.type);
    o.keyLength = rec.length;
    o.keyDecimals = rec.decimals;
    // One order that needs key refresh marks the whole area.
    if (rec.flags & ColumnRecordFlags::KeyRefresh)
        c->areaFlags |= kAreaFlagKeyRefresh;
    ++c->orderCount;
}

// A column the client computes from an order's key.
void AddKeyColumn(ClientArea* c, const ColumnRecord& rec)
{
    // Key columns follow the data columns: with 5 data columns and 2 key columns, this one takes
    // slot 7.
    ColumnSlot& col = c->columns[c->columnCount + c->keyColumnCount];
    col = ColumnSlot{};
    CopyText(col.name, sizeof col.name, rec.name);
    col.type = TakenType(rec.type);
    col.width = ColumnWidth(col.type, rec.length);
    col.flags = ColumnFlags::KeyColumn | ColumnFlags::Empty;
    if (col.type == kColChar)
        col.value.text = static_cast<char*>(rt::allocate(col.width ? col.width : 1));
    // Tied to the order added just before, so AddOrder must run first.
    col.keyOrder = uint16_t(c->orderCount - 1);
    col.serverId = rec.id;
    ++c->keyColumnCount;
}

void SetMemoTranslation(ClientArea* c, const OpenAnswer& answer, uint16_t i)
{
    const ColumnRecord& rec = answer.columns[i];
    // Only data columns that are memo on the wire or flagged memo mode take part.
    if (i >= c->columnCount || !(rec.type == kColMemoWire || (rec.flags & ColumnRecordFlags::MemoMode)))
        return;
    ColumnSlot& col = c->columns[i];
    col.flags &= ~ColumnFlags::MemoTranslated;
    // The column's own flags decide first; only when it has neither does the answer-wide flag
    // decide.
    const bool byAnswer = !(rec.flags & (ColumnRecordFlags::MemoTranslated | ColumnRecordFlags::MemoUntranslated)) &&
                          (answer.flags & kAnswerMemoTranslated);
    if ((rec.flags & ColumnRecordFlags::MemoTranslated) || byAnswer)
        col.flags |= ColumnFlags::MemoTranslated;
}

// Orders, extra key columns, map bits and memo translation from the column records.
Result TakeColumnRecords(ClientArea* c, const OpenAnswer& answer)
{
    // Counts the order records so far, so the answer's order texts and ids are read in the same
    // sequence.
    size_t orderTexts = 0;
    for (uint16_t i = 0; i < answer.columns.size(); ++i) {
        const ColumnRecord& rec = answer.columns[i];
        if (rec.flags & ColumnRecordFlags::Order) {
            AddOrder(c, answer, answer.orders[orderTexts], i, answer.orderIds[orderTexts]);
            ++orderTexts;
        }
        if ((rec.flags & ColumnRecordFlags::MapBit) && i < c->columnCount)
            c->columns[i].flags |= ColumnFlags::Map0004;
        if (rec.flags & ColumnRecordFlags::KeyColumn) {
            const uint32_t need = KeyBytes(TakenType(rec.type), rec.length);
            // A key column needs an order before it, a free key-column slot and enough key space
            // left.
            if (c->orderCount == 0 || c->keyColumnCount >= c->maxOrders || need > c->keySpaceLeft)
                return RaiseClientError(c, ErrorKind::KEL, SubCode::InternalLimitExceeded, TextKey::Open,
                                        TextKey::IndexKeySpaceExhaustedSetHigherKelAvgIdx);
            AddKeyColumn(c, rec);
            // With 40 bytes left, a 10-character key (13 bytes) leaves 27.
            c->keySpaceLeft = uint16_t(c->keySpaceLeft - need);
            // When the record is also an order, its key column replaces the value AddOrder set.
            if (rec.flags & ColumnRecordFlags::Order)
                c->orders[c->orderCount - 1].keyColumn = uint16_t(c->columnCount + c->keyColumnCount - 1);
        }
        SetMemoTranslation(c, answer, i);
    }
    return rt::db::kSuccess;
}

bool KnowsOrder(const ClientArea* c, uint32_t id)
{
    // Orders are matched by server id alone.
    return std::any_of(c->orders, c->orders + c->orderCount, [id](const OrderEntry& o) { return o.serverId == id; });
}

// Order k of the answer, on column record i, joins the end of the area's list with its key
// column.
Result AddLearnedOrder(ClientArea* c, const OpenAnswer& answer, size_t k, uint16_t i)
{
    const ColumnRecord& rec = answer.columns[i];
    const bool keyColumn = rec.flags & ColumnRecordFlags::KeyColumn;
    const uint32_t need = keyColumn ? KeyBytes(TakenType(rec.type), rec.length) : 0;
    // The order-slot limit is checked before the key limits, so a full order list raises its own
    // error.
    if (c->orderCount >= c->maxOrders)
        return RaiseClientError(c, ErrorKind::KEL, SubCode::NumberOfSupportedOrdersExceeded, TextKey::Open,
                                TextKey::SetHigherKelIdxLmt);
    if (need > c->keySpaceLeft || (keyColumn && c->keyColumnCount >= c->maxOrders))
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InternalLimitExceeded, TextKey::Open,
                                TextKey::IndexKeySpaceExhaustedSetHigherKelAvgIdx);
    AddOrder(c, answer, answer.orders[k], i, answer.orderIds[k]);
    if (keyColumn) {
        AddKeyColumn(c, rec);
        c->keySpaceLeft = uint16_t(c->keySpaceLeft - need);
        c->orders[c->orderCount - 1].keyColumn = uint16_t(c->columnCount + c->keyColumnCount - 1);
    }
    return rt::db::kSuccess;
}

// The key bytes that all key-column records will take, given to WapCreate before any record is
// taken.
uint32_t KeySpaceNeeded(const OpenAnswer& answer)
{
    uint32_t need = 0;
    for (const ColumnRecord& rec : answer.columns)
        if (rec.flags & ColumnRecordFlags::KeyColumn)
            need += KeyBytes(TakenType(rec.type), rec.length);
    return need;
}

}  // namespace

Result TakeLearnedOrders(ClientArea* c, const OpenAnswer& answer)
{
    size_t k = 0;
    Result r = rt::db::kSuccess;
    // k advances on each order record, known or not, so it keeps pace with the answer's texts and
    // ids; the walk stops at the first failure.
    for (uint16_t i = 0; i < answer.columns.size() && !r; ++i) {
        if (!(answer.columns[i].flags & ColumnRecordFlags::Order))
            continue;
        if (!KnowsOrder(c, answer.orderIds[k]))
            r = AddLearnedOrder(c, answer, k, i);
        ++k;
    }
    // Rebuilt even after a failure, so orders added before it are included.
    BuildTransferList(c);
    // A failure leaves the area marked as behind the server's orders.
    if (r)
        c->ordersBehind = 1;
    return r;
}

// Returns r unchanged on every path.
Result FailedOpen(ClientArea* c, Result r)
{
    auto& table = Session().areaTable;
    // Cleared only while the slot still holds this area.
    if (table[c->area.areaNo - 1] == c)
        table[c->area.areaNo - 1] = nullptr;
    // An area never marked open has no server table to close.
    if (!(c->areaState & kAreaStateOpen))
        return r;
    c->areaState &= ~kAreaStateOpen;
    // Without a connection the close request is skipped, but the area is still marked closed.
    if (Session().connected) {
        PutRequestArgs(0, 0, 0, 0);
        ExecCmd(REQ_CLOSE_TABLE, int16_t(c->area.areaNo - 1), uint16_t(kHeaderSize));
    }
    return r;
}

// When no alias was given, one is made from the path. The caller's alias pointer is put back
// afterwards, because the local string ends on return.
Result SuperWithDefaultAlias(Area* a, OpenInfo* info, Result (*method)(Area*, OpenInfo*))
{
    const char* given = info->alias;
    std::string alias;
    if (!given || !*given) {
        alias = AliasBaseName(TextOf(info->path));
        info->alias = alias.c_str();
    }
    const Result r = method(a, info);
    info->alias = given;
    return r;
}

Result OpenWithAnswer(Area* a, OpenInfo* info, const OpenAnswer& answer, uint16_t openFlags)
{
    ClientArea* c = AsClient(a);
    // A failure of the fields or the alias closes the area with its own close, which
    // also closes the table on the server.
    Result r = DefineFields(a, answer);
#if KEL_RT_SLOTS == 100
    if (r == rt::db::kSuccess)
        r = SuperWithDefaultAlias(a, info, SuperTable().open);
#else
    (void)info;
#endif
    if (r != rt::db::kSuccess) {
        a->table->close(a);
        return FailedOpen(c, r);
    }
    // Order storage is sized by the number of order ids and key space by KeySpaceNeeded, before
    // any column record is taken.
    if ((r = WapCreate(c, uint32_t(answer.orderIds.size()), KeySpaceNeeded(answer))))
        return FailedOpen(c, r);
    if ((r = TakeColumnRecords(c, answer)))
        return FailedOpen(c, r);
    // Built after all key columns exist.
    BuildTransferList(c);
    // Bit 0x0400 of the open flags marks the area shared and 0x0200 read-only.
    if (openFlags & 0x0400)
        c->areaFlags |= kAreaFlagShared;
    if (openFlags & 0x0200)
        c->areaFlags |= kAreaFlagReadOnly;
    if (answer.flags & kAnswerNoKeyColumns)
        c->areaState |= kAreaStateNoKeyColumns;
    // The area enters the session table only after setup has succeeded; a later failure removes it
    // through FailedOpen.
    Session().areaTable[a->areaNo - 1] = c;
    if (c->isCdx && (r = a->table->orderListClear(a)))
        return FailedOpen(c, r);
    return a->table->goTop(a);
}

}  // namespace kel
