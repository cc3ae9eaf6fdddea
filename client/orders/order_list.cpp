/*
 * Keeps a client area's order lists in step with the server. The area holds three pieces of shared
 * state. orders/orderCount lists every known order, focusList/focusCount holds indices into orders
 * for the open ones, and focusOrder is the controlling order's index into orders, or -1 for
 * natural order. Each entry point first calls the table's goCold. Requests that change the
 * server's controlling order or drop an order are sent before the local lists change, so a failed
 * exchange leaves them as they were. Leaving or switching an order resets the cache and the key
 * caches. Dropping renumbers orders, focus entries and key columns and applies the server's column
 * map.
 */
#include "client/orders/order_list.h"

#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/orders/order_create.h"
#include "client/orders/order_frames.h"
#include "client/orders/order_search.h"
#include "client/orders/scopes.h"
#include "client/records/column_values.h"
#include "client/session/session_state.h"
#include "client/tables/transfer_list.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/set.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

#include <algorithm>
#include <vector>

namespace kel {

using rt::db::Area;
using rt::db::Result;

namespace {

// Sent together with kSetOrderNatural when the controlling order is deleted from the focus list.
constexpr uint16_t kSetOrderClosed = 0x0002;

// Every client-side refusal here raises invalid parameters with an operation and a detail text
// key.
Result Raise1251(ClientArea* c, uint16_t operation, uint16_t detail)
{
    return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidParameters, operation, detail);
}

// The area runs in natural order from here; the cache and the remembered key number and
// count no longer follow an order.
void LeaveOrder(ClientArea* c)
{
    c->focusOrder = -1;
    CacheReset(c, true);
    InvalidateKeyCaches(c);
}

// The name is the tag under CDX and the bag otherwise; no order gives an empty name.
const char* OrderName(const ClientArea* c, int index)
{
    if (index < 0)
        return "";
    return c->isCdx ? c->orders[index].tagName : c->orders[index].bagName;
}

// The name of the order that controlled the area before the call is the text result, when the
// caller gave a result item.
void PutResult(rt::db::OrderInfo* info, const std::string& previous)
{
    if (info && info->result)
        *info->result = rt::Item::text(previous);
}

// Appends the order to the focus list; `appended` false when it was open already.
Result AddNtx(ClientArea* c, const std::string& bag, bool& appended)
{
    // The whole orders list is searched by bag. An order already in the focus list succeeds with
    // appended false, and the caller then does not focus it.
    appended = false;
    int found = kNoOrder;
    for (uint16_t i = 0; i < c->orderCount && found == kNoOrder; ++i)
        if (IsSingleBag(c->orders[i], bag))
            found = i;
    if (found == kNoOrder)
        return Raise1251(c, TextKey::OrdListAdd, TextKey::IndexDoesNotExist);
    if (FocusPosition(c, uint16_t(found)) != kNoOrder)
        return rt::db::kSuccess;
    c->focusList[c->focusCount++] = uint16_t(found);
    appended = true;
    return rt::db::kSuccess;
}

// Opens the bag's tags when none is open; the candidate position, or a raised result.
Result AddCdx(ClientArea* c, const std::string& bag, const std::string& tag, int& candidate)
{
    // The candidate is first the focus position of any open tag of the bag. When no tag of the bag
    // is open, all of its tags are appended and the candidate is the first appended position.
    candidate = kNoOrder;
    for (uint16_t p = 0; p < c->focusCount && candidate == kNoOrder; ++p)
        if (IsTagOf(c->orders[c->focusList[p]], bag))
            candidate = p;
    if (candidate == kNoOrder) {
        candidate = c->focusCount;
        const uint16_t first = c->focusCount;
        for (uint16_t i = 0; i < c->orderCount; ++i)
            if (IsTagOf(c->orders[i], bag))
                c->focusList[c->focusCount++] = i;
        if (c->focusCount == first)
            return Raise1251(c, TextKey::OrdListAdd, TextKey::IndexBagDoesNotExist);
        // Tags of one bag open in server id order. Ids 7, 3, 5 land as 3, 5, 7, and equal ids keep
        // their table order.
        std::stable_sort(c->focusList + first, c->focusList + c->focusCount,
                         [c](uint16_t x, uint16_t y) { return c->orders[x].serverId < c->orders[y].serverId; });
    }
    if (tag.empty())
        return rt::db::kSuccess;
    for (uint16_t p = 0; p < c->focusCount; ++p) {
        const OrderEntry& o = c->orders[c->focusList[p]];
        if (NameIs(o.bagName, bag) && NameIs(o.tagName, tag)) {
            candidate = p;
            return rt::db::kSuccess;
        }
    }
    // Outside an order operation a missing tag does not raise; the candidate stays at the bag's
    // first open tag.
    if (!(c->areaState & kAreaStateOrderOp))
        return rt::db::kSuccess;
    // Reached only when some tags of the bag were already open but not this one. The tag is then
    // appended from the full orders list.
    for (uint16_t i = 0; i < c->orderCount; ++i) {
        const OrderEntry& o = c->orders[i];
        if (NameIs(o.bagName, bag) && NameIs(o.tagName, tag)) {
            candidate = c->focusCount;
            c->focusList[c->focusCount++] = i;
            return rt::db::kSuccess;
        }
    }
    return Raise1251(c, TextKey::OrdListAdd, TextKey::Index2BagDoesNotExist);
}

// The key column of the dropped order leaves the columns.
void RemoveKeyColumn(ClientArea* c, uint16_t k)
{
    // Key columns follow the table's columns, so key column k sits at columnCount + k.
    const uint16_t at = uint16_t(c->columnCount + k);
    ColumnSlot& col = c->columns[at];
    if (col.type == kColChar)
        rt::release(col.value.text);
    else if (col.type == kColMemo)
        FreeMemoText(col);
    // The column's width plus 3 goes back to keySpaceLeft, so a width-10 column returns 13.
    c->keySpaceLeft = uint16_t(c->keySpaceLeft + col.width + 3);
    // Later key columns move down one slot to close the gap.
    for (uint16_t j = at; j + 1 < c->columnCount + c->keyColumnCount; ++j)
        c->columns[j] = c->columns[j + 1];
    --c->keyColumnCount;
    // Orders whose key column sat after the removed one now point one slot lower.
    for (uint16_t i = 0; i < c->orderCount; ++i)
        if (c->orders[i].keyColumn > at)
            --c->orders[i].keyColumn;
}

}  // namespace

// Focuses by bag and focus number through OrderListFocus, then moves the area to the top; a focus
// failure skips the move.
Result FocusNewOrder(Area* a, const std::string& bag, uint16_t number)
{
    rt::Item bagItem = rt::Item::text(bag);
    rt::Item order = rt::Item::integer(number);
    rt::db::OrderInfo info{&bagItem, &order, nullptr, nullptr};
    if (Result r = OrderListFocus(a, &info))
        return r;
    return a->table->goTop(a);
}

// A header-only SET_ORDER request with the flags and the order index as arguments.
Result SendSetOrder(ClientArea* c, uint16_t flags, uint16_t index)
{
    PutRequestArgs(flags, index, 0, 0);
    return ExecCmdDone(REQ_SET_ORDER, int16_t(c->area.areaNo - 1), uint16_t(kHeaderSize));
}

Result OrderListAdd(Area* a, rt::db::OrderInfo* info)
{
    ClientArea* c = AsClient(a);
    // Each list operation calls the table's goCold first and stops on its failure.
    if (Result r = a->table->goCold(a))
        return r;
    // A missing or non-text bag is refused; an empty text bag is accepted and changes nothing.
    if (!info || !ItemText(info->bag))
        return Raise1251(c, TextKey::OrdListAdd, TextKey::InvalidIndexName);
    const std::string bag = NormalisedName(c, info->bag);
    if (ItemText(info->bag)->empty())
        return rt::db::kSuccess;
    const std::string tag = ItemText(info->order).value_or("");
    uint16_t number = 0;
    if (c->isCdx) {
        int candidate = kNoOrder;
        if (Result r = AddCdx(c, bag, tag, candidate))
            return r;
        // During an order operation, from OrderListClear, tags are opened without focusing any of
        // them.
        if (c->areaState & kAreaStateOrderOp)
            return rt::db::kSuccess;
        // Under CDX the number is the candidate's position counted from 1. Otherwise it is the
        // newly appended last position; an order that was already open returns before this.
        number = uint16_t(candidate + 1);
    } else {
        bool appended = false;
        if (Result r = AddNtx(c, bag, appended); r || !appended)
            return r;
        number = c->focusCount;
    }
    // A new order is focused only while the area runs in natural order; otherwise the controlling
    // order stays.
    if (c->focusOrder != -1)
        return rt::db::kSuccess;
    return FocusNewOrder(a, bag, number);
}

Result OrderListClear(Area* a)
{
    ClientArea* c = AsClient(a);
    if (Result r = a->table->goCold(a))
        return r;
    if (Result r = ClearAllScopes(c))
        return r;
    // Natural order: forgetting the focus list is enough.
    if (c->focusOrder == -1) {
        // Orders left open while the area ran in natural order close without a request.
        c->focusCount = 0;
    } else {
        // The lists change only once the server left the order too.
        if (Result r = SendSetOrder(c, kSetOrderNatural, 0))
            return r;
        c->focusCount = 0;
        LeaveOrder(c);
    }
    // After clearing, a CDX area with AutOpen set reopens the tags of the bag named like the
    // table, without focusing any.
    if (!c->isCdx || !rt::getSet(rt::Set::AutOpen).asLogical())
        return rt::db::kSuccess;
    const std::string table = c->tableName;
    if (!std::any_of(c->orders, c->orders + c->orderCount, [&](const OrderEntry& o) { return IsTagOf(o, table); }))
        return rt::db::kSuccess;
    rt::Item bag = rt::Item::text(table);
    rt::Item order = rt::Item::text("");
    rt::db::OrderInfo info{&bag, &order, nullptr, nullptr};
    // The state flag makes AddCdx append a tag missing from the focus list and makes OrderListAdd
    // skip focusing. It is cleared whatever the add returns.
    c->areaState |= kAreaStateOrderOp;
    const Result r = OrderListAdd(a, &info);
    c->areaState &= ~kAreaStateOrderOp;
    return r;
}

Result OrderListDelete(Area* a, rt::db::OrderInfo* info)
{
    ClientArea* c = AsClient(a);
    if (Result r = a->table->goCold(a))
        return r;
    if (!info || !ItemText(info->bag))
        return Raise1251(c, TextKey::OrdListDel, TextKey::InvalidIndexName);
    const std::string name = NormalisedName(c, info->bag);
    int found = kNoOrder;
    // Under CDX the name is tested as a bag with IsTagOf, so the first order of that bag is taken;
    // otherwise the order is matched by its single bag.
    for (uint16_t i = 0; i < c->orderCount && found == kNoOrder; ++i)
        if (c->isCdx ? IsTagOf(c->orders[i], name) : IsSingleBag(c->orders[i], name))
            found = i;
    if (found == kNoOrder)
        return Raise1251(c, TextKey::OrdListDel, TextKey::IndexDoesNotExist);
    // Only an order in the focus list can be deleted from it.
    const int p = FocusPosition(c, uint16_t(found));
    if (p == kNoOrder)
        return Raise1251(c, TextKey::OrdListDel, TextKey::IndexIsNotActive);
    // Deleting the controlling order first tells the server to go natural and close it. On failure
    // nothing local changes.
    if (c->focusOrder == found) {
        if (Result r = SendSetOrder(c, kSetOrderNatural | kSetOrderClosed, 0))
            return r;
        ReleaseScopes(c->orders[found]);
        LeaveOrder(c);
    }
    // Only the focus entry goes; the order stays among the known orders.
    RemoveFocusPosition(c, p);
    return rt::db::kSuccess;
}

Result OrderListFocus(Area* a, rt::db::OrderInfo* info)
{
    ClientArea* c = AsClient(a);
    if (Result r = a->table->goCold(a))
        return r;
    // The previous name is taken before any change and is reported on every return except a raise.
    const std::string previous = OrderName(c, c->focusOrder);
    const rt::Item* order = info ? info->order : nullptr;
    int32_t number = 0;
    // A text order is searched in the focus list. Under CDX an empty name takes the bag's first
    // open tag; otherwise the tag name matches, and the bag too when one is given. No match
    // reports the previous name and changes nothing.
    if (ItemText(order)) {
        const std::string name = NormalisedName(c, order);
        const std::string bag = c->isCdx ? NormalisedName(c, info->bag) : std::string();
        int found = kNoOrder;
        for (uint16_t p = 0; p < c->focusCount && found == kNoOrder; ++p) {
            const OrderEntry& o = c->orders[c->focusList[p]];
            bool match = false;
            if (!c->isCdx)
                match = IsSingleBag(o, name);
            else if (name.empty())
                match = IsTagOf(o, bag);
            else
                match = o.tagName[0] && NameIs(o.tagName, name) && (bag.empty() || NameIs(o.bagName, bag));
            if (match)
                found = p;
        }
        if (found == kNoOrder) {
            PutResult(info, previous);
            return rt::db::kSuccess;
        }
        number = found + 1;
    } else if (!order || order->isNil()) {
        PutResult(info, previous);
        return rt::db::kSuccess;
    } else {
        number = uint16_t(ItemNumber(order));
    }
    // 0 asks for natural order. The local state leaves its order only when the server agreed, and
    // the result is returned either way.
    if (number == 0) {
        const Result r = SendSetOrder(c, kSetOrderNatural, 0);
        if (!r)
            LeaveOrder(c);
        PutResult(info, previous);
        return r;
    }
    // With focusCount 2, the number 3 is refused here.
    if (number > c->focusCount)
        return Raise1251(c, TextKey::OrdListFocus, TextKey::OrderNumber);
    // number counts from 1 in the focus list; i is the matching index into orders.
    const uint16_t i = c->focusList[number - 1];
    // Focusing the order that already controls sends nothing and keeps the caches.
    if (i != c->focusOrder) {
        // The request carries kSetOrderDescending for a descending order.
        if (const Result r = SendSetOrder(c, c->orders[i].descending ? kSetOrderDescending : 0, i)) {
            // The server keeps its controlling order: so does the area.
            PutResult(info, previous);
            return r;
        }
        c->focusOrder = int16_t(i);
        CacheReset(c, true);
        InvalidateKeyCaches(c);
    }
    PutResult(info, previous);
    return rt::db::kSuccess;
}

Result OrderDestroy(Area* a, rt::db::OrderInfo* info)
{
    ClientArea* c = AsClient(a);
    if (Result r = a->table->goCold(a))
        return r;
    // Without info both names are empty before FindForDrop.
    return DropOrder(c, NormalisedName(c, info ? info->order : nullptr), NormalisedName(c, info ? info->bag : nullptr));
}

Result DropOrder(ClientArea* c, const std::string& order, const std::string& bag)
{
    // A missing order raises without an area.
    const int found = FindForDrop(c, order, bag);
    if (found == kNoOrder)
        return RaiseClientError(nullptr, ErrorKind::KEL, SubCode::InvalidParameters, TextKey::KelDropIdx,
                                TextKey::IndexDoesNotExist);
    const auto i = uint16_t(found);
    uint16_t k = 0;
    // k counts the earlier orders that own a key column, which places the dropped order's key
    // column. With key columns on orders 0 and 2, dropping order 3 gives k = 2.
    for (uint16_t j = 0; j < i; ++j)
        k = uint16_t(k + (c->orders[j].flags & kOrderKeyColumn ? 1 : 0));
    // The server drops first; a failure leaves every local list as it was.
    PutRequestArgs(0, i, 0, 0);
    if (Result r = ExecCmdDone(REQ_DROP_ORDER, int16_t(c->area.areaNo - 1), uint16_t(kHeaderSize)))
        return r;
    OrderEntry& dropped = c->orders[i];
    const bool hasKeyColumn = dropped.flags & kOrderKeyColumn;
    // The map covers the columns left after the drop: the table columns plus the key columns, less
    // the dropped one.
    const std::vector<uint16_t> map =
        ReadColumnMap(ReceivedAnswer(), kDropMapOffset, c->columnCount + c->keyColumnCount - (hasKeyColumn ? 1 : 0));
    // A later controlling order moves down one index with the shift below; the dropped one leaves
    // the area in natural order.
    if (c->focusOrder == found)
        LeaveOrder(c);
    else if (c->focusOrder > found)
        --c->focusOrder;
    // The entry's scopes, compiled key and key expression are freed before the shift overwrites
    // it.
    ReleaseScopes(dropped);
    FreeCompiledKey(dropped);
    rt::release(dropped.keyExpr);
    for (uint16_t j = i; j + 1 < c->orderCount; ++j)
        c->orders[j] = c->orders[j + 1];
    --c->orderCount;
    // The focus list still holds the old indices, so i finds the dropped order's position before
    // the renumbering below.
    if (const int p = FocusPosition(c, i); p != kNoOrder)
        RemoveFocusPosition(c, p);
    for (uint16_t p = 0; p < c->focusCount; ++p)
        if (c->focusList[p] > i)
            --c->focusList[p];
    for (uint16_t j = 0; j < c->keyColumnCount; ++j) {
        ColumnSlot& col = c->columns[c->columnCount + j];
        // Key columns tied to order i or later move down one; the > 0 test keeps index 0 from
        // wrapping.
        if (col.keyOrder >= i && col.keyOrder > 0)
            --col.keyOrder;
    }
    // The dropped order's key column is removed after renumbering, at columnCount + k.
    if (hasKeyColumn)
        RemoveKeyColumn(c, k);
    // The server's map is applied last. The transfer list is then rebuilt and the key caches
    // dropped, because column positions changed.
    ApplyColumnMap(c, map);
    BuildTransferList(c);
    InvalidateKeyCaches(c);
    return rt::db::kSuccess;
}

}  // namespace kel
