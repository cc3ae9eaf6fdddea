/*
 * Sends an area's top and bottom scope changes to the server and mirrors each accepted scope on
 * the order's entry as an owned item with a flag bit. The scope request names no order, so a scope
 * of an order that is not controlling is wrapped in SET_ORDER requests that make it controlling
 * and then restore the focus order. Every send resets the record cache and the key caches. The
 * runtime entries SetScope, ClearScope and ScopeInfo act on the area's focus order.
 */
#include "client/orders/scopes.h"

#include "client/cache/record_cache.h"
#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/orders/key_values.h"
#include "client/orders/order_list.h"
#include "client/orders/order_search.h"
#include "client/session/session_state.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

#include <algorithm>
#include <vector>

namespace kel {

using rt::db::Area;
using rt::db::Result;
using namespace keyvalue;

namespace {

// Argument codes of REQ_SCOPE_ITEMS: set one end, clear one end or both of the controlling order,
// or clear the scopes of every order of the area.
enum ScopeAction : uint16_t {
    kActionSetTop = 0,
    kActionSetBottom = 1,
    kActionClearTop = 2,
    kActionClearBottom = 3,
    kActionClearBoth = 4,
    kActionClearAll = 5,
};

// The cached records may lie outside the new scopes: the next skip goes to the server,
// from the record the area stands on. 0 only when the server took the change.
Result SendScopeItems(ClientArea* c, uint16_t action, size_t valueLength)
{
    PutRequestArgs(0, action, 0, 0);
    // The area number goes out zero-based, and the frame length covers the header plus the encoded
    // value already waiting after it.
    const Result r = ExecCmdDone(REQ_SCOPE_ITEMS, int16_t(c->area.areaNo - 1), uint16_t(kHeaderSize + valueLength));
    // The caches are reset whether or not the server took the change.
    InvalidateKeyCaches(c);
    CacheReset(c, true);
    return r;
}

// The server kept `order` controlling: the area follows it, in its focus list too.
void FollowServerOrder(ClientArea* c, int order)
{
    // The index is appended only when it is not already listed, so the focus list never holds it
    // twice.
    if (FocusPosition(c, uint16_t(order)) == kNoOrder)
        c->focusList[c->focusCount++] = uint16_t(order);
    c->focusOrder = int16_t(order);
    CacheReset(c, true);
    InvalidateKeyCaches(c);
}

// The request names no order, so the server applies it to its controlling order: a
// scope of another order is sent with that order controlling for the moment. The
// scope value waits in sendBuf beyond the header, past the SET_ORDER frame's bytes.
// `taken`: the server changed the scope; the result is 0 only when every request took.
Result SendOrderScope(ClientArea* c, int order, uint16_t action, size_t valueLength, bool& taken)
{
    taken = false;
    if (order == c->focusOrder) {
        const Result r = SendScopeItems(c, action, valueLength);
        taken = r == rt::db::kSuccess;
        return r;
    }
    // The value is saved before SendSetOrder builds its own frame in the same send buffer and is
    // written back afterwards, so the scope request carries it whatever that frame left there.
    std::vector<uint8_t> value(valueLength);
    uint8_t* payload = Session().comm.sendBuf.get() + kHeaderSize;
    std::copy_n(payload, valueLength, value.begin());
    if (Result r = SendSetOrder(c, c->orders[order].descending ? kSetOrderDescending : 0, uint16_t(order)))
        return r;
    std::copy(value.begin(), value.end(), payload);
    const Result r = SendScopeItems(c, action, valueLength);
    taken = r == rt::db::kSuccess;
    // Restores the previous controlling order, or natural order when focusOrder is negative; if
    // the restore fails on a live connection, the area follows `order`, which the server still
    // holds controlling.
    const Result back =
        c->focusOrder < 0
            ? SendSetOrder(c, kSetOrderNatural, 0)
            : SendSetOrder(c, c->orders[c->focusOrder].descending ? kSetOrderDescending : 0, uint16_t(c->focusOrder));
    if (back && Session().connected)
        FollowServerOrder(c, order);
    // A scope failure is reported ahead of a restore failure.
    return r ? r : back;
}

void FreeScope(OrderEntry& o, uint16_t flag)
{
    // A reference to the pointer field itself, so it can be set to null after the delete.
    rt::Item*& value = flag == kOrderScopeTop ? o.scopeTop : o.scopeBottom;
    // Only a value whose flag is set is deleted.
    if (o.flags & flag) {
        o.flags &= ~flag;
        delete value;
        value = nullptr;
    }
}

bool Accepted(uint16_t t, uint16_t keyType)
{
    // Accepted when the types match or t is 0, when an int key gets kColAnyNumber, or when a
    // double key gets a type with the kColInt bit; e.g. a kColAnyNumber value for a kColInt key
    // passes.
    return t == keyType || t == 0 || (keyType == kColInt && t == kColAnyNumber) ||
           (keyType == kColDouble && (t & kColInt));
}

// The key column's type and width; the order's own when it names no column of the area.
KeyDescriptor ScopeDescriptor(const ClientArea* c, const OrderEntry& o)
{
    uint16_t type = o.keyType;
    uint16_t width = o.keyLength;
    // Key columns follow the data columns in the area's slots, so any index below the two counts
    // together is read from a slot.
    if (o.keyColumn < c->columnCount + c->keyColumnCount) {
        type = c->columns[o.keyColumn].type;
        width = c->columns[o.keyColumn].width;
    }
    // A double key gets kNoRounding; other types carry the order's decimals.
    return {type, width, type == kColDouble ? kNoRounding : o.keyDecimals};
}

}  // namespace

void ReleaseScopes(OrderEntry& o)
{
    FreeScope(o, kOrderScopeTop);
    FreeScope(o, kOrderScopeBottom);
}

Result ClearEntryScope(ClientArea* c, OrderEntry& o, uint16_t which)
{
    // Any `which` other than both or top clears the bottom.
    const uint16_t action = which == kScopeBoth  ? kActionClearBoth
                            : which == kScopeTop ? kActionClearTop
                                                 : kActionClearBottom;
    bool taken = false;
    // The index comes from the entry's address within c->orders, so `o` must be an element of that
    // array.
    const Result r = SendOrderScope(c, int(&o - c->orders), action, 0, taken);
    // On refusal the entry keeps its values, matching what the server still holds.
    if (!taken)
        return r;
    if (which == kScopeBoth)
        ReleaseScopes(o);
    else
        FreeScope(o, which == kScopeTop ? kOrderScopeTop : kOrderScopeBottom);
    return r;
}

Result ClearScopeValue(ClientArea* c, uint16_t which, int order)
{
    return order >= 0 ? ClearEntryScope(c, c->orders[order], which) : rt::db::kSuccess;
}

Result ClearAllScopes(ClientArea* c)
{
    // Nothing is sent when no order has a scope flag set.
    const bool any = std::any_of(c->orders, c->orders + c->orderCount,
                                 [](const OrderEntry& o) { return o.flags & (kOrderScopeTop | kOrderScopeBottom); });
    if (!any)
        return rt::db::kSuccess;
    // One request clears every order on the server; local values are freed only after it succeeds.
    if (Result r = SendScopeItems(c, kActionClearAll, 0))
        return r;
    for (uint16_t i = 0; i < c->orderCount; ++i)
        ReleaseScopes(c->orders[i]);
    return rt::db::kSuccess;
}

Result SetScopeValue(ClientArea* c, uint16_t which, const rt::Item* value, int order)
{
    // goCold on the area's table runs first, and its failure returns before anything is checked or
    // sent.
    if (Result r = c->area.table->goCold(&c->area))
        return r;
    // With no order (a negative index) the call succeeds after that step without sending.
    if (order < 0)
        return rt::db::kSuccess;
    if (!value || value->isNil())
        return ClearScopeValue(c, which == kScopeTop || which == kScopeBoth ? which : kScopeBottom, order);
    OrderEntry& o = c->orders[order];
    const uint16_t t = ItemColumnType(*value);
    // The type is checked before anything is encoded or sent, and a mismatch raises an
    // invalid-datatype error.
    if (!Accepted(t, o.keyType))
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidDatatype, TextKey::KelSetScpe,
                                TextKey::ScopeExpression);
    const bool top = which == kScopeTop;
    // A top value of type 0 clears the top scope instead; for the bottom it goes on to be encoded.
    if (top && t == 0)
        return ClearScopeValue(c, kScopeTop, order);
    const KeyDescriptor d = ScopeDescriptor(c, o);
    auto& comm = Session().comm;
    // Encoded straight into the send buffer after the header, where SendOrderScope expects the
    // value.
    const size_t length =
        EncodeWireValue(c, {comm.sendBuf.get() + kHeaderSize, comm.commCapacity - kHeaderSize}, *value, d);
    Result r = rt::db::kSuccess;
    bool taken = true;
    if (length > 0)
        r = SendOrderScope(c, order, top ? kActionSetTop : kActionSetBottom, length, taken);
    // The area holds the scope the server holds.
    if (taken) {
        rt::Item*& held = top ? o.scopeTop : o.scopeBottom;
        // The item is allocated once and reused for later values; ReleaseScopes deletes it.
        if (!held)
            held = new rt::Item();
        *held = CopyKeyValue(*value);
        o.flags |= top ? kOrderScopeTop : kOrderScopeBottom;
    }
    return r;
}

void GetScopeValue(const ClientArea* c, uint16_t which, rt::Item* result, int order)
{
    if (!result)
        return;
    *result = rt::Item();
    // result was already reset to an empty item, so no order or no flagged scope gives an empty
    // value.
    if (order < 0)
        return;
    const OrderEntry& o = c->orders[order];
    // Any `which` other than top reads the bottom, and only a flagged scope is copied.
    if (which == kScopeTop && (o.flags & kOrderScopeTop))
        *result = *o.scopeTop;
    else if (which != kScopeTop && (o.flags & kOrderScopeBottom))
        *result = *o.scopeBottom;
}

Result SetScope(Area* a, rt::db::ScopeValue* scope)
{
    ClientArea* c = AsClient(a);
    // A null scope passes a null value for the top, which SetScopeValue turns into clearing the
    // top; a non-zero which selects the bottom.
    return SetScopeValue(c, scope && scope->which ? kScopeBottom : kScopeTop, scope ? scope->value : nullptr,
                         c->focusOrder);
}

// Clears both ends of the focus order; with no focus order it succeeds without sending.
Result ClearScope(Area* a) { return ClearScopeValue(AsClient(a), kScopeBoth, AsClient(a)->focusOrder); }

Result ScopeInfo(Area* a, uint16_t which, rt::Item* result)
{
    GetScopeValue(AsClient(a), which, result, AsClient(a)->focusOrder);
    return rt::db::kSuccess;
}

}  // namespace kel
