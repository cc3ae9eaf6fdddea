#include "client/orders/scopes.h"

#include "client/cache/record_cache.h"
#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/orders/key_values.h"
#include "client/orders/order_list.h"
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

enum ScopeAction : uint16_t {
    kActionSetTop = 0,
    kActionSetBottom = 1,
    kActionClearTop = 2,
    kActionClearBottom = 3,
    kActionClearBoth = 4,
    kActionClearAll = 5,
};

// The cached records may lie outside the new scopes: the next skip goes to the server,
// from the record the area stands on.
void SendScopeItems(ClientArea* c, uint16_t action, size_t valueLength)
{
    PutRequestArgs(0, action, 0, 0);
    ExecCmd(REQ_SCOPE_ITEMS, int16_t(c->area.areaNo - 1), uint16_t(kHeaderSize + valueLength));
    InvalidateKeyCaches(c);
    CacheReset(c, true);
}

// The request names no order, so the server applies it to its controlling order: a
// scope of another order is sent with that order controlling for the moment. The
// scope value waits in sendBuf beyond the header, past the SET_ORDER frame's bytes.
void SendOrderScope(ClientArea* c, int order, uint16_t action, size_t valueLength)
{
    if (order == c->focusOrder) {
        SendScopeItems(c, action, valueLength);
        return;
    }
    std::vector<uint8_t> value(valueLength);
    uint8_t* payload = Session().comm.sendBuf.get() + kHeaderSize;
    std::copy_n(payload, valueLength, value.begin());
    if (SendSetOrder(c, c->orders[order].descending ? kSetOrderDescending : 0, uint16_t(order)))
        return;
    std::copy(value.begin(), value.end(), payload);
    SendScopeItems(c, action, valueLength);
    if (c->focusOrder < 0)
        SendSetOrder(c, kSetOrderNatural, 0);
    else
        SendSetOrder(c, c->orders[c->focusOrder].descending ? kSetOrderDescending : 0, uint16_t(c->focusOrder));
}

void FreeScope(OrderEntry& o, uint16_t flag)
{
    rt::Item*& value = flag == kOrderScopeTop ? o.scopeTop : o.scopeBottom;
    if (o.flags & flag) {
        o.flags &= ~flag;
        delete value;
        value = nullptr;
    }
}

bool Accepted(uint16_t t, uint16_t keyType)
{
    return t == keyType || t == 0 || (keyType == kColInt && t == kColAnyNumber) ||
           (keyType == kColDouble && (t & kColInt));
}

// The key column's type and width; the order's own when it names no column of the area.
KeyDescriptor ScopeDescriptor(const ClientArea* c, const OrderEntry& o)
{
    uint16_t type = o.keyType;
    uint16_t width = o.keyLength;
    if (o.keyColumn < c->columnCount + c->keyColumnCount) {
        type = c->columns[o.keyColumn].type;
        width = c->columns[o.keyColumn].width;
    }
    return {type, width, type == kColDouble ? kNoRounding : o.keyDecimals};
}

}  // namespace

void ReleaseScopes(OrderEntry& o)
{
    FreeScope(o, kOrderScopeTop);
    FreeScope(o, kOrderScopeBottom);
}

void ClearEntryScope(ClientArea* c, OrderEntry& o, uint16_t which)
{
    uint16_t action = kActionClearBottom;
    if (which == kScopeBoth) {
        ReleaseScopes(o);
        action = kActionClearBoth;
    } else if (which == kScopeTop) {
        FreeScope(o, kOrderScopeTop);
        action = kActionClearTop;
    } else {
        FreeScope(o, kOrderScopeBottom);
    }
    SendOrderScope(c, int(&o - c->orders), action, 0);
}

void ClearScopeValue(ClientArea* c, uint16_t which, int order)
{
    if (order >= 0)
        ClearEntryScope(c, c->orders[order], which);
}

void ClearAllScopes(ClientArea* c)
{
    bool any = false;
    for (uint16_t i = 0; i < c->orderCount; ++i) {
        any = any || (c->orders[i].flags & (kOrderScopeTop | kOrderScopeBottom));
        ReleaseScopes(c->orders[i]);
    }
    if (any)
        SendScopeItems(c, kActionClearAll, 0);
}

Result SetScopeValue(ClientArea* c, uint16_t which, const rt::Item* value, int order)
{
    if (Result r = c->area.table->goCold(&c->area))
        return r;
    if (order < 0)
        return rt::db::kSuccess;
    if (!value || value->isNil()) {
        ClearScopeValue(c, which == kScopeTop || which == kScopeBoth ? which : kScopeBottom, order);
        return rt::db::kSuccess;
    }
    OrderEntry& o = c->orders[order];
    const uint16_t t = ItemColumnType(*value);
    if (!Accepted(t, o.keyType))
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidDatatype, TextKey::KelSetScpe,
                                TextKey::ScopeExpression);
    const bool top = which == kScopeTop;
    if (top && t == 0) {
        ClearScopeValue(c, kScopeTop, order);
        return rt::db::kSuccess;
    }
    rt::Item*& held = top ? o.scopeTop : o.scopeBottom;
    if (!held)
        held = new rt::Item();
    *held = CopyKeyValue(*value);
    o.flags |= top ? kOrderScopeTop : kOrderScopeBottom;
    const KeyDescriptor d = ScopeDescriptor(c, o);
    auto& comm = Session().comm;
    const size_t length =
        EncodeWireValue(c, {comm.sendBuf.get() + kHeaderSize, comm.commCapacity - kHeaderSize}, *value, d);
    if (length > 0)
        SendOrderScope(c, order, top ? kActionSetTop : kActionSetBottom, length);
    return rt::db::kSuccess;
}

void GetScopeValue(const ClientArea* c, uint16_t which, rt::Item* result, int order)
{
    if (!result)
        return;
    *result = rt::Item();
    if (order < 0)
        return;
    const OrderEntry& o = c->orders[order];
    if (which == kScopeTop && (o.flags & kOrderScopeTop))
        *result = *o.scopeTop;
    else if (which != kScopeTop && (o.flags & kOrderScopeBottom))
        *result = *o.scopeBottom;
}

Result SetScope(Area* a, rt::db::ScopeValue* scope)
{
    ClientArea* c = AsClient(a);
    return SetScopeValue(c, scope && scope->which ? kScopeBottom : kScopeTop, scope ? scope->value : nullptr,
                         c->focusOrder);
}

Result ClearScope(Area* a)
{
    ClearScopeValue(AsClient(a), kScopeBoth, AsClient(a)->focusOrder);
    return rt::db::kSuccess;
}

Result ScopeInfo(Area* a, uint16_t which, rt::Item* result)
{
    GetScopeValue(AsClient(a), which, result, AsClient(a)->focusOrder);
    return rt::db::kSuccess;
}

}  // namespace kel
