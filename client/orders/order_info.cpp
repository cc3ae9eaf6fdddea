/*
 * Answers the runtime's questions about a client area's orders, writing each answer into the
 * caller's result item. OrderInfo resolves a pending relation for the codes that depend on the
 * current record. It then picks the order the question concerns, by focus number or by tag and bag
 * name. Most codes are answered from the chosen OrderEntry and the area's fields. The key value is
 * fetched from the server, and key positions, key counts and scopes go to the helpers below.
 */
#include "client/orders/order_info.h"

#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/exchange/exec_cmd.h"
#include "client/navigation/moves.h"
#include "client/navigation/position.h"
#include "client/orders/order_search.h"
#include "client/orders/scopes.h"
#include "client/session/session_state.h"
#include "client/tables/table_names.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/record_block.h"

#include <cstring>

namespace kel {

using rt::Item;
using rt::db::Area;
using rt::db::Result;

namespace {

// Bit in the answer's word at offset 8; when set, the key value is the empty value of the column
// type.
constexpr uint16_t kKeyHasNoValue = 0x0100;
constexpr size_t kKeyValueOffset = 16;
constexpr uint16_t kKeyValueLength = 18;

// These codes never name a single order, so OrderInfo skips ChooseOrder for them and works with
// kNoOrder.
bool ConcernsOneOrder(uint16_t code)
{
    return code != rt::db::kOrdCondition && code != rt::db::kOrdRecno && code != rt::db::kOrdBagExt &&
           code != rt::db::kOrdIsCond;
}

// Key positions, counts and values: of the record a pending relation places the area on
// (a count under a client filter walks from it and comes back there).
bool DependsOnRecord(uint16_t code)
{
    return code == rt::db::kOrdPosition || code == rt::db::kOrdKeyNoRaw || code == rt::db::kOrdKeyCount ||
           code == rt::db::kOrdKeyCountRaw || code == rt::db::kOrdKeyVal;
}

// A numeric order counts from 1 through the focus list, and 0 means the controlling order. With
// focusCount 2, the number 3 gives kNoOrder. A name is looked for among all known orders, not only
// focused ones. kOrdOrderCount ignores the order item, and kOrdNumber and kOrdBagName ignore the
// bag.
int ChooseOrder(const ClientArea* c, uint16_t code, const rt::db::OrderInfo& info)
{
    const Item* order = code == rt::db::kOrdOrderCount ? nullptr : info.order;
    const Item* bag = (code == rt::db::kOrdNumber || code == rt::db::kOrdBagName) ? nullptr : info.bag;
    if (order && !order->isString()) {
        const auto n = uint16_t(ItemNumber(order));
        if (n == 0)
            return c->focusOrder;
        return n <= c->focusCount ? c->focusList[n - 1] : kNoOrder;
    }
    const std::string name = NormalisedName(c, order);
    const std::string bagName = NormalisedName(c, bag);
    for (uint16_t i = 0; i < c->orderCount; ++i) {
        const OrderEntry& o = c->orders[i];
        const bool match =
            c->isCdx ? o.tagName[0] && NameIs(o.tagName, name) && (bagName.empty() || NameIs(o.bagName, bagName))
                     : IsSingleBag(o, name);
        if (match)
            return i;
    }
    // The controlling order is answered only when there is no order item and the bag is not text.
    // An unmatched name gives kNoOrder.
    return !order && !ItemText(bag) ? c->focusOrder : kNoOrder;
}

// Char and any unknown column type get an empty text, so the result always has a value.
Item EmptyKey(uint16_t type)
{
    switch (type) {
    case kColInt: return Item::integer(0);
    case kColLogical: return Item::logical(false);
    case kColDate: return Item::date(0);
    case kColDouble: return Item::number(0.0);
    default: return Item::text("");
    }
}

// The key value of the current record, from the answer in recvBuf; false when the
// value does not fit the frame.
bool KeyFromAnswer(ClientArea* c, Item& out)
{
    // Answer layout: flags word at 8, column type at 10, char length at 12, and the value from
    // byte 16.
    const auto frame = ReceivedAnswer();
    if (frame.size() < kKeyValueOffset)
        return false;
    const uint8_t* p = frame.data();
    const uint16_t type = GetU16(p + 10);
    // At end of file the key is also the empty value of its type, whatever the server sent.
    if ((GetU16(p + 8) & kKeyHasNoValue) || c->area.eof) {
        out = EmptyKey(type);
        return true;
    }
    const size_t room = frame.size() - kKeyValueOffset;
    const uint8_t* v = p + kKeyValueOffset;
    switch (type) {
    case kColInt:
        if (room < 4)
            return false;
        out = Item::integer(int32_t(GetU32(v)));
        return true;
    case kColChar: {
        // Character keys carry their own length at offset 12 and are translated from the server's
        // code page before they become text.
        const uint16_t n = GetU16(p + 12);
        if (room < n)
            return false;
        std::string text(reinterpret_cast<const char*>(v), n);
        XlateFromServer(c, reinterpret_cast<uint8_t*>(text.data()), n);
        out = Item::text(text);
        return true;
    }
    case kColLogical:
        if (room < 2)
            return false;
        out = Item::logical(GetU16(v) != 0);
        return true;
    case kColDate: {
        if (room < 4)
            return false;
        const auto digits = DateTextFromBytes(std::span<const uint8_t, 4>(v, 4));
        out = Item::dateText(std::string_view(digits.data(), digits.size()));
        return true;
    }
    case kColDouble: {
        if (room < 8)
            return false;
        double d = 0;
        // The eight bytes go into the double as they stand, with no byte-order conversion.
        std::memcpy(&d, v, sizeof d);
        out = Item::number(d);
        return true;
    }
    default: out = Item::text(""); return true;
    }
}

// With no order chosen the answer is empty text and no request is sent.
Result KeyValue(ClientArea* c, int order, Item* result)
{
    if (order < 0) {
        *result = Item::text("");
        return rt::db::kSuccess;
    }
    // The area's cache cursor is written right after the frame header as part of the request.
    PutU16(Session().comm.sendBuf.get() + kHeaderSize, c->cacheCursor);
    PutRequestArgs(0, uint16_t(order), 0, 0);
    // The server is given the area number less one. The expected answer length is 18 bytes.
    if (Result r = ExecCmdDone(REQ_ORDER_KEY_VALUE, int16_t(c->area.areaNo - 1), kKeyValueLength))
        return r;
    Item value;
    // When the value does not fit the frame, MalformedAnswer decides the result and the caller's
    // item is left unchanged.
    if (!KeyFromAnswer(c, value))
        return MalformedAnswer(c, 0);
    *result = value;
    return rt::db::kSuccess;
}

// The owner part of the table's full path prefixes the bag with a backslash. Owner O and bag B
// give O\B, and with no full path or an empty owner the bag name stands alone.
std::string FullPath(const ClientArea* c, const OrderEntry& o)
{
    const std::string owner = c->fullPath ? SplitOwnerTable(c->fullPath).owner : std::string();
    return owner.empty() ? std::string(o.bagName) : owner + "\\" + o.bagName;
}

// A nil new value counts as none, so that call only reads.
bool HasNewValue(const rt::db::OrderInfo& info) { return info.newValue && !info.newValue->isNil(); }

// Scope codes: the current scope into the result, then the change; the first refusal
// ends it.
Result Scopes(ClientArea* c, uint16_t code, int order, rt::db::OrderInfo& info)
{
    // Only the bottom codes act on the bottom scope. Set and clear report the top scope in the
    // result even though they change both.
    const uint16_t which =
        (code == rt::db::kOrdScopeBottom || code == rt::db::kOrdScopeBottomClear) ? kScopeBottom : kScopeTop;
    // The previous scope goes into the result before any change, so the caller gets the old value.
    GetScopeValue(c, which, info.result, order);
    switch (code) {
    case rt::db::kOrdScopeTop:
    case rt::db::kOrdScopeBottom:
        return HasNewValue(info) ? SetScopeValue(c, which, info.newValue, order) : rt::db::kSuccess;
    case rt::db::kOrdScopeTopClear:
    case rt::db::kOrdScopeBottomClear: return ClearScopeValue(c, which, order);
    case rt::db::kOrdScopeSet:
        if (!HasNewValue(info))
            return rt::db::kSuccess;
        if (Result r = SetScopeValue(c, kScopeTop, info.newValue, order))
            return r;
        return SetScopeValue(c, kScopeBottom, info.newValue, order);
    // kOrdScopeClear clears the top scope, then the bottom one; a failure on the top keeps the
    // bottom as it was.
    default:
        if (Result r = ClearScopeValue(c, kScopeTop, order))
            return r;
        return ClearScopeValue(c, kScopeBottom, order);
    }
}

bool GoToAsked(const rt::db::OrderInfo& info)
{
    const Item* v = info.newValue;
    return v && (v->isNumeric() || v->isDate() || (v->isString() && v->len() == 1));
}

// A date goes by its Julian day. A one-character string goes by its byte, read as unsigned so the
// values run from 0 to 255. Anything else goes by its number.
int32_t GoToTarget(const Item& v)
{
    if (v.isDate())
        return v.julian();
    if (v.isString())
        return static_cast<unsigned char>(v.asText()[0]);
    return ItemNumber(&v);
}

// Key position and key count in natural record order (no order, no filter): the record
// number, and the table's record count (a failed exchange's result in its place, as the
// key count of an order gives it); a key go-to goes to the record of that number.
void NaturalPosition(Area* a, uint16_t code, rt::db::OrderInfo& info)
{
    ClientArea* c = AsClient(a);
    if (code == rt::db::kOrdKeyCount || code == rt::db::kOrdKeyCountRaw) {
        // A nonzero result from KnowRecCount becomes the count itself, so the caller sees the
        // failure code as a number.
        const Result r = KnowRecCount(c);
        *info.result = Item::integer(r ? int32_t(r) : c->lastRecNo);
        return;
    }
    *info.result =
        GoToAsked(info) ? Item::logical(RecordGoTo(a, GoToTarget(*info.newValue)) == 1) : Item::integer(c->recNo);
}

// Key position and key count by the chosen order (-1: none, under a filter): a key go-to
// when a new value asks for one, else the key number; the key count.
void OrderPosition(Area* a, uint16_t code, int order, rt::db::OrderInfo& info)
{
    const auto index = uint16_t(order);
    if (code == rt::db::kOrdKeyCount || code == rt::db::kOrdKeyCountRaw) {
        *info.result = Item::integer(KeyCount(a, index, code == rt::db::kOrdKeyCountRaw));
        return;
    }
    if (GoToAsked(info)) {
        *info.result = Item::logical(KeyGoTo(a, GoToTarget(*info.newValue)) == 1);
        return;
    }
    *info.result = Item::integer(KeyNo(a, index, code == rt::db::kOrdKeyNoRaw));
}

Item Text(const char* s) { return Item::text(s); }

}  // namespace

// Without an info or a result item there is nowhere to answer, so the call succeeds and does
// nothing.
Result OrderInfo(Area* a, uint16_t code, rt::db::OrderInfo* info)
{
    ClientArea* c = AsClient(a);
    if (!info || !info->result)
        return rt::db::kSuccess;
    Item* result = info->result;
    // The relation is resolved before the order is chosen. If it fails, the whole question fails
    // with kFailure.
    if (DependsOnRecord(code) && !ResolvePendingRelation(a))
        return rt::db::kFailure;
    const int order = ConcernsOneOrder(code) ? ChooseOrder(c, code, *info) : kNoOrder;
    // With no order chosen, o is null and the field codes answer empty text, false or 0.
    const OrderEntry* o = order >= 0 ? &c->orders[order] : nullptr;
    switch (code) {
    case rt::db::kOrdCondition: *result = Text(""); break;
    case rt::db::kOrdExpression: *result = Text(o && o->keyExpr ? o->keyExpr : ""); break;
    case rt::db::kOrdRecno:
    case rt::db::kOrdIsCond: *result = Item::logical(false); break;
    case rt::db::kOrdName: *result = Text(o ? (c->isCdx ? o->tagName : o->bagName) : ""); break;
    // The order's position in the focus list, counted from 1; no order chosen gives 0.
    case rt::db::kOrdNumber: *result = Item::integer(o ? FocusPosition(c, uint16_t(order)) + 1 : 0); break;
    case rt::db::kOrdBagName: *result = Text(o ? o->bagName : ""); break;
    case rt::db::kOrdBagExt: *result = Text(c->bagExt); break;
    case rt::db::kOrdOrderCount: *result = Item::integer(c->focusCount); break;
    case rt::db::kOrdIsDesc: *result = Item::logical(o && o->descending); break;
    case rt::db::kOrdUnique: *result = Item::logical(o && o->unique); break;
    // The temporary path lives until the end of this statement, so its text is still valid while
    // Text reads it.
    case rt::db::kOrdFullPath: *result = Text(o ? FullPath(c, *o).c_str() : ""); break;
    // With no order chosen and no filter in natural order, the record number is used. Otherwise
    // OrderPosition answers, with the order index possibly -1.
    case rt::db::kOrdPosition:
    case rt::db::kOrdKeyNoRaw:
    case rt::db::kOrdKeyCount:
    case rt::db::kOrdKeyCountRaw:
        // Natural order under a filter counts what the filter shows, as an order does.
        if (!o && !(c->focusOrder == -1 && (c->areaFlags & kAreaFlagFilter)))
            NaturalPosition(a, code, *info);
        else
            OrderPosition(a, code, order, *info);
        break;
    // KeyValue's result is returned as it is, so a failed exchange reaches the caller.
    case rt::db::kOrdKeyVal: return KeyValue(c, order, result);
    case rt::db::kOrdScopeTop:
    case rt::db::kOrdScopeBottom:
    case rt::db::kOrdScopeTopClear:
    case rt::db::kOrdScopeBottomClear:
    case rt::db::kOrdScopeSet:
    case rt::db::kOrdScopeClear: return Scopes(c, code, order, *info);
#if KEL_RT_SLOTS == 100
    // This code is compiled in only when KEL_RT_SLOTS is 100.
    case rt::db::kOrdIndexType: *result = Item::integer(c->isCdx ? 3 : 1); break;
#endif
    // Unknown codes leave the result untouched and succeed.
    default: break;
    }
    return rt::db::kSuccess;
}

}  // namespace kel
