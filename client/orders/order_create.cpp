#include "client/orders/order_create.h"

#include "client/area/area_alive.h"
#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_table.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/orders/key_values.h"
#include "client/orders/order_frames.h"
#include "client/orders/order_list.h"
#include "client/orders/order_search.h"
#include "client/records/record_numbers.h"
#include "client/session/session_state.h"
#include "client/tables/table_frames.h"
#include "client/tables/table_names.h"
#include "client/tables/transfer_list.h"
#include "client/text/compare_key_text.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/memory.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kel {

using rt::Item;
using rt::db::Area;
using rt::db::Result;

namespace {

constexpr uint16_t kCreateUnique = 0x0001;
constexpr uint16_t kCreateDescending = 0x0002;
constexpr size_t kCreateStorageOffset = 16;
constexpr size_t kCreateHintOffset = 66;
constexpr size_t kCreateNamesOffset = 68;
constexpr size_t kKeyColumnDoneLength = 66;

void CopyName(char* out, size_t size, const std::string& name)
{
    const size_t n = std::min(name.size(), size - 1);
    std::memcpy(out, name.data(), n);
    out[n] = 0;
}

Result RaiseCreate(ClientArea* c, uint16_t subCode, uint16_t detail)
{
    return RaiseClientError(c, ErrorKind::KEL, subCode, TextKey::OrdCreate, detail);
}

// The key checked before anything changes: its text, compiled and evaluated on the
// current record, of a type an order can have.
struct NewKey {
    std::string text;
    Item compiled;
    uint16_t type = 0;
    uint16_t hint = 0;
};

uint16_t KeyType(uint16_t itemType)
{
    switch (itemType) {
    case kColInt: return kColInt;
    case kColAnyNumber: return kColDouble;
    case kColChar: return kColChar;
    case kColLogical: return kColLogical;
    case kColDate: return kColDate;
    default: return 0;
    }
}

Result CheckKey(ClientArea* c, const Item* keyExpr, NewKey& key)
{
    if (!keyExpr || !keyExpr->isString())
        return RaiseCreate(c, SubCode::GeneralError, TextKey::IndexExpresionNotSpecified);
    key.text = keyExpr->asText();
    key.text.erase(key.text.find_last_not_of(' ') + 1);
    Area* a = &c->area;
    if (SuperTable().compile(a, key.text.c_str()) || !a->valResult)
        return RaiseCreate(c, SubCode::GeneralError, TextKey::UnableToCompileKeyExpression);
    key.compiled = *a->valResult;
    *a->valResult = Item();
    const AreaWatch watch = WatchArea(c);
    if (EvalInArea(c, &key.compiled))
        return AreaAlive(watch) ? RaiseCreate(c, SubCode::GeneralError, TextKey::UnableToCompileKeyExpression)
                                : rt::db::kFailure;
    const Item& value = *a->valResult;
    key.type = KeyType(keyvalue::ItemColumnType(value));
    if (!key.type)
        return RaiseCreate(c, SubCode::GeneralError, TextKey::UnableToEvaluateKeyExpression);
    key.hint = key.type == kColChar ? uint16_t(value.len()) : (key.type == kColInt || key.type == kColDouble) ? 4 : 0;
    return rt::db::kSuccess;
}

// The existing order of the names, or kNoOrder.
int FindExisting(const ClientArea* c, const std::string& bag, const std::string& tag)
{
    for (uint16_t i = 0; i < c->orderCount; ++i) {
        const OrderEntry& o = c->orders[i];
        if (NameIs(o.bagName, bag) && (c->isCdx ? o.tagName[0] && NameIs(o.tagName, tag) : !o.tagName[0]))
            return i;
    }
    return kNoOrder;
}

Result ReopenOrder(Area* a, const OrderEntry& o)
{
    Item bag = Item::text(o.bagName);
    Item tag = Item::text(o.tagName);
    rt::db::OrderInfo info{&bag, &tag, nullptr, nullptr};
    return OrderListAdd(a, &info);
}

// An order of the same name and key is opened again and controls the area from the top,
// also when it stayed open while the area ran in natural order.
Result ReopenMatching(Area* a, uint16_t n)
{
    ClientArea* c = AsClient(a);
    if (Result r = ReopenOrder(a, c->orders[n]))
        return r;
    const int p = FocusPosition(c, n);
    if (c->focusOrder != -1 || p == kNoOrder)
        return rt::db::kSuccess;
    return FocusNewOrder(a, c->orders[n].bagName, uint16_t(p + 1));
}

// Writes REQ_CREATE_ORDER into sendBuf; its length, or 0 when it does not fit.
uint16_t WriteCreateOrder(ClientArea* c, const OrderEntry& o, const NewKey& key)
{
    auto& st = Session();
    const size_t bagLength = std::strlen(o.bagName);
    const size_t tagLength = std::strlen(o.tagName);
    const size_t keyOffset = 54 + bagLength + tagLength;
    const size_t length = kHeaderSize + keyOffset + key.text.size() + 1;
    if (length > st.comm.commCapacity || length > kMaxFrameLength)
        return 0;
    uint8_t* f = st.comm.sendBuf.get();
    std::memset(f + kHeaderSize, 0, length - kHeaderSize);
    const bool descending = (o.flags & kOrderCondition) && o.condition.descending;
    PutRequestArgs(uint16_t((o.unique ? kCreateUnique : 0) | (descending ? kCreateDescending : 0)), uint16_t(keyOffset),
                   key.type, 0);
    WriteStorageParams(f + kCreateStorageOffset, st.storageParams);
    PutU16(f + kCreateHintOffset, key.hint);
    std::memcpy(f + kCreateNamesOffset, o.bagName, bagLength);
    std::memcpy(f + kCreateNamesOffset + bagLength + 1, o.tagName, tagLength);
    uint8_t* text = f + kHeaderSize + keyOffset;
    std::memcpy(text, key.text.data(), key.text.size());
    XlateToServer(c, text, key.text.size());
    return uint16_t(length);
}

// The extra key column the answer's order record describes, at index `at`.
void KeyColumnCreate(ClientArea* c, const CreateOrderAnswer& answer, uint16_t at)
{
    ColumnSlot& col = c->columns[at];
    col = ColumnSlot{};
    col.type = answer.recordType;
    col.flags = ColumnFlags::KeyColumn | ColumnFlags::Transferred;
    std::memcpy(col.name, answer.columnName.data(), answer.columnName.size());
    switch (col.type) {
    case kColChar:
        col.width = answer.keyLength;
        col.value.text = static_cast<char*>(rt::allocate(col.width ? col.width : 1));
        break;
    case kColInt: col.width = 4; break;
    case kColLogical: col.width = 2; break;
    case kColDate: col.width = kDateTextSize; break;
    case kColMemo: col.width = 0; break;
    case kColDouble: col.width = 8; break;
    default: break;
    }
}

// The order the server created stays off the client's list: the server drops it too.
// 0 only when the server took the drop.
Result TakeBackOrder(ClientArea* c, uint16_t n)
{
    PutRequestArgs(0, n, 0, 0);
    return ExecCmdDone(REQ_DROP_ORDER, int16_t(c->area.areaNo - 1), uint16_t(kHeaderSize));
}

// Key column k's value on the current record, from its order's key.
Result PutKeyColumn(ClientArea* c, uint16_t k)
{
    const uint16_t at = uint16_t(c->columnCount + k);
    OrderEntry& o = c->orders[c->columns[at].keyOrder];
    Area* a = &c->area;
    const Item* compiled = CompiledKey(c, o);
    if (!compiled)
        return RaiseCreate(c, SubCode::GeneralError, TextKey::UnableToCompileKeyExpression);
    if (EvalInArea(c, compiled))
        return rt::db::kFailure;
    Item value = *a->valResult;
    return a->table->putValue(a, uint16_t(at + 1), &value);
}

// Puts the key columns `first`..`last` on every record of the table, walking it by record
// number to the end of data: a go-to reaches deleted records and records a filter or scope
// hides, so the server's SET DELETED stays the program's for the areas the keys look up.
// With no column to put, the area goes to the end of data at once.
Result Walk(ClientArea* c, uint16_t first, uint16_t last)
{
    Area* a = &c->area;
    const AreaWatch watch = WatchArea(c);
    if (first == last)
        return a->table->go(a, 0);
    for (int32_t n = 1;; n = RecNoAdd(n, 1)) {
        Result r = a->table->go(a, n);
        for (uint16_t k = first; k < last && !r && AreaAlive(watch) && !a->eof; ++k)
            r = PutKeyColumn(c, k);
        if (!AreaAlive(watch))  // a key closed the area on the way
            return r ? r : rt::db::kFailure;
        if (r || a->eof)
            return r;
    }
}

}  // namespace

const Item* CompiledKey(ClientArea* c, OrderEntry& o)
{
    if (o.compiledKey)
        return o.compiledKey;
    Area* a = &c->area;
    if (!o.keyExpr || SuperTable().compile(a, o.keyExpr) || !a->valResult)
        return nullptr;
    o.compiledKey = new Item(*a->valResult);
    *a->valResult = Item();
    return o.compiledKey;
}

uint16_t EvalInArea(ClientArea* c, const Item* compiled)
{
    const rt::expr::Compiled* e = compiled ? rt::expr::fromItem(*compiled) : nullptr;
    if (!e)
        return 1;
    // The expression may close the area, and the order's key with it: it runs from a copy.
    const rt::expr::Compiled held = *e;
    const AreaWatch watch = WatchArea(c);
    const uint16_t saved = rt::db::currentAreaNo();
    rt::db::selectArea(c->area.areaNo);
    bool ok = false;
    Item value = rt::expr::run(held, &ok);
    rt::db::selectArea(saved);
    if (!ok || !AreaAlive(watch))
        return 1;
    if (!c->area.valResult)
        c->area.valResult = new Item();
    *c->area.valResult = std::move(value);
    return 0;
}

namespace {

// The condition that the creation consumes: its descending mark.
bool TakePendingCondition(ClientArea* c, rt::db::OrderCondInfo& condition)
{
    if (!(c->areaFlags & kAreaFlagCondPending))
        return false;
    condition = c->pendingCondition;
    c->areaFlags &= ~kAreaFlagCondPending;
    c->pendingCondition.active = false;
    c->pendingCondition.descending = false;
    return true;
}

// A value the application gave: not NIL, a text that is not blank, a number that is not 0.
bool Given(const Item* v)
{
    if (!v || v->isNil())
        return false;
    if (v->isString())
        return v->asText().find_first_not_of(' ') != std::string::npos;
    return !v->isNumeric() || v->asDouble() != 0;
}

// A condition that limits which records the order holds: the creation request has no
// place for one.
bool LimitsRecords(const rt::db::OrderCondInfo& cond)
{
    bool limits = Given(cond.forText) || Given(cond.forBlock) || Given(cond.whileBlock) || Given(cond.startRecord) ||
                  cond.nextCount > 0 || Given(cond.record) || cond.rest || cond.useCurrent;
#if KEL_RT_SLOTS == 100
    limits = limits || cond.custom;
#endif
    return limits;
}

// Reads the order record of an answer with an extra key column into column `at`;
// false when the key space cannot take it.
bool TakeKeyColumn(ClientArea* c, const CreateOrderAnswer& answer, uint16_t at, uint16_t n)
{
    KeyColumnCreate(c, answer, at);
    ColumnSlot& col = c->columns[at];
    if (col.width + 3 > c->keySpaceLeft) {
        if (col.type == kColChar)
            rt::release(col.value.text);
        col = ColumnSlot{};
        return false;
    }
    c->keySpaceLeft = uint16_t(c->keySpaceLeft - (col.width + 3));
    col.keyOrder = n;
    col.serverId = answer.column;
    ++c->keyColumnCount;
    return true;
}

Result OpenCreated(Area* a, uint16_t n)
{
    ClientArea* c = AsClient(a);
    if (c->isCdx) {
        c->areaState |= kAreaStateOrderOp;
        const Result r = ReopenOrder(a, c->orders[n]);
        c->areaState &= ~kAreaStateOrderOp;
        return r;
    }
    c->focusList[c->focusCount++] = n;
    c->focusOrder = int16_t(n);
    return rt::db::kSuccess;
}

Result FocusCreated(Area* a, uint16_t n)
{
    ClientArea* c = AsClient(a);
    c->focusOrder = -1;
    Item bag = Item::text(c->orders[n].bagName);
    Item order = c->isCdx ? Item::text(c->orders[n].tagName) : Item::integer(c->focusCount);
    rt::db::OrderInfo info{&bag, &order, nullptr, nullptr};
    if (Result r = OrderListFocus(a, &info))
        return r;
    return a->table->goTop(a);
}

Result SendKeyColumnDone(ClientArea* c)
{
    uint8_t* f = Session().comm.sendBuf.get();
    PutRequestArgs(0, 0, 0, 0);
    WriteStorageParams(f + kHeaderSize, Session().storageParams);
    return ExecCmdDone(REQ_KEY_COLUMN_DONE, int16_t(c->area.areaNo - 1), uint16_t(kKeyColumnDoneLength));
}

Result CreateChecked(Area* a, const std::string& bag, const std::string& tag, bool unique, NewKey& key,
                     const rt::db::OrderCondInfo* condition)
{
    ClientArea* c = AsClient(a);
    const uint16_t n = c->orderCount;
    OrderEntry& o = c->orders[n];
    o = OrderEntry{};
    if (condition) {
        o.condition = *condition;
        o.flags = kOrderCondition;
        o.descending = condition->descending ? 1 : 0;
    }
    CopyName(o.bagName, sizeof o.bagName, bag);
    if (c->isCdx)
        CopyName(o.tagName, sizeof o.tagName, tag);
    o.unique = unique ? 1 : 0;
    o.keyType = key.type;
    const uint16_t length = WriteCreateOrder(c, o, key);
    if (length == 0) {
        rt::expr::release(key.compiled);
        return RaiseCreate(c, SubCode::InternalLimitExceeded, TextKey::UnableToCompileKeyExpression);
    }
    if (Result r = ExecCmdDone(REQ_CREATE_ORDER, int16_t(c->area.areaNo - 1), length)) {
        rt::expr::release(key.compiled);
        return r;
    }
    CreateOrderAnswer answer;
    if (!ParseCreateOrderAnswer(ReceivedAnswer(), c->columnCount + c->keyColumnCount + 1, answer)) {
        rt::expr::release(key.compiled);
        TakeBackOrder(c, n);
        return MalformedAnswer(c, TextKey::OrdCreate);
    }
    o.serverId = answer.serverId;
    o.keyDecimals = kNumericKeyPrecision;
    int keyColumn = -1;
    if (answer.withRecord && (answer.recordFlags & kRecordClientKey)) {
        o.keyLength = answer.keyLength;
        o.keyColumn = uint16_t(c->columnCount + c->keyColumnCount);
        if (c->keyColumnCount >= c->maxOrders || !TakeKeyColumn(c, answer, o.keyColumn, n)) {
            rt::expr::release(key.compiled);
            const Result dropped = TakeBackOrder(c, n);
            const Result r =
                RaiseCreate(c, SubCode::InternalLimitExceeded, TextKey::IndexKeySpaceExhaustedSetHigherKelAvgIdx);
            return r ? r : dropped;  // a refused drop leaves no order to report
        }
        o.flags |= kOrderKeyColumn;
        keyColumn = c->keyColumnCount - 1;
        o.compiledKey = new Item(key.compiled);
    } else if (answer.withRecord) {
        // A record without the client-key mark names no column of the area.
        o.keyLength = answer.keyLength;
        o.keyColumn = kNoKeyColumn;
        rt::expr::release(key.compiled);
    } else {
        const bool inArea = answer.column < c->columnCount + c->keyColumnCount;
        o.keyColumn = inArea ? answer.column : kNoKeyColumn;
        o.keyLength = inArea ? c->columns[answer.column].width : key.hint;
        rt::expr::release(key.compiled);
    }
    o.keyExpr = static_cast<char*>(rt::allocate(key.text.size() + 1));
    std::memcpy(o.keyExpr, key.text.c_str(), key.text.size() + 1);
    ApplyColumnMap(c, answer.map);
    BuildTransferList(c);
    ++c->orderCount;
    if (Result r = OpenCreated(a, n))
        return r;
    if (keyColumn >= 0) {
        if (Result r = FillKeyColumn(c, n, uint16_t(keyColumn)))
            return r;
        if (Result r = SendKeyColumnDone(c)) {
            c->focusOrder = -1;  // the server runs in natural order since the order list was cleared
            return r;
        }
    }
    return FocusCreated(a, n);
}

}  // namespace

void FreeCompiledKey(OrderEntry& o)
{
    if (!o.compiledKey)
        return;
    rt::expr::release(*o.compiledKey);
    delete o.compiledKey;
    o.compiledKey = nullptr;
}

Result OrderCondition(Area* a, rt::db::OrderCondInfo* condition)
{
    if (!condition)
        return rt::db::kSuccess;
    ClientArea* c = AsClient(a);
    c->pendingCondition.active = false;
    c->pendingCondition.descending = condition->descending;
    c->areaFlags |= kAreaFlagCondPending;
    return SuperTable().orderCondition(a, condition);
}

Result RefreshKeyColumns(ClientArea* c)
{
    if (c->areaState & kAreaStateNoKeyColumns)
        return rt::db::kSuccess;
    for (uint16_t k = 0; k < c->keyColumnCount; ++k)
        if (Result r = PutKeyColumn(c, k))
            return r;
    return rt::db::kSuccess;
}

Result FillKeyColumn(ClientArea* c, uint16_t, uint16_t k) { return Walk(c, k, uint16_t(k + 1)); }

Result RebuildKeyColumns(ClientArea* c) { return Walk(c, 0, c->keyColumnCount); }

Result OrderListRebuild(Area* a) { return RebuildKeyColumns(AsClient(a)); }

Result OrderCreate(Area* a, rt::db::OrderCreateInfo* info)
{
    ClientArea* c = AsClient(a);
    if (c->areaFlags & kAreaFlagReadOnly)
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidReadonlyWorkareaOperation, 0, 0);
    if (info && info->condition && LimitsRecords(*info->condition)) {
        // Refused before anything is sent; the condition is used up all the same.
        rt::db::OrderCondInfo refused{};
        TakePendingCondition(c, refused);
        return RaiseCreate(c, SubCode::GeneralError, TextKey::DboiConditionNotSupported);
    }
    if (c->relPending)
        if (Result r = a->table->forceRel(a))
            return r;
    if (Result r = a->table->goCold(a))
        return r;
    if (Result r = OrderListClear(a))
        return r;
    std::string bag = info && info->bagName ? NormaliseBagName(info->bagName, c->bagExt) : std::string();
    std::string tag = info && info->orderName ? NormaliseBagName(info->orderName, c->bagExt) : std::string();
    if (c->isCdx) {
        if (bag.empty() && !tag.empty())
            bag = c->tableName;
        else if (!bag.empty() && tag.empty())
            tag = bag;
    } else {
        tag.clear();
    }
    const Item* keyExpr = info ? info->keyExpr : nullptr;
    const int existing = FindExisting(c, bag, tag);
    if (existing != kNoOrder && keyExpr && keyExpr->isString() &&
        CompareKeyText(keyExpr->asText(), c->orders[existing].keyExpr) == 0)
        return ReopenMatching(a, uint16_t(existing));

    // The new key is checked before an order of the same name is dropped for it. An area that
    // could not take the orders made since its open would place a new one elsewhere in its
    // list than the server does.
    if (c->ordersBehind || c->orderCount - (existing != kNoOrder ? 1 : 0) >= c->maxOrders)
        return RaiseClientError(c, ErrorKind::KEL, SubCode::NumberOfSupportedOrdersExceeded, TextKey::OrdCreate,
                                TextKey::SetHigherKelIdxLmt);
    if (c->columnCount + 2 >= Session().maxColumns)
        return RaiseCreate(c, SubCode::InternalLimitExceeded, TextKey::MaximumNumberOfRdbmsTableColumnsExceeded);
    rt::db::OrderCondInfo condition{};
    const bool hasCondition = TakePendingCondition(c, condition);
    NewKey key;
    Result checked = CheckKey(c, keyExpr, key);
    if (checked) {
        rt::expr::release(key.compiled);
        return checked;
    }
    // A refused drop ends the creation: the server keeps the order of that name.
    if (existing != kNoOrder) {
        if (Result r = DropOrder(c, c->isCdx ? tag : bag, c->isCdx ? bag : std::string())) {
            rt::expr::release(key.compiled);
            return r;
        }
    }
    if (c->orderCount >= c->maxOrders) {
        rt::expr::release(key.compiled);
        return RaiseClientError(c, ErrorKind::KEL, SubCode::NumberOfSupportedOrdersExceeded, TextKey::OrdCreate,
                                TextKey::SetHigherKelIdxLmt);
    }
    return CreateChecked(a, bag, tag, info->unique, key, hasCondition ? &condition : nullptr);
}

}  // namespace kel
