// Top and bottom scopes of an area's orders, held on the order's entry and reported
// to the server.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

struct ClientArea;
struct OrderEntry;

inline constexpr uint16_t kScopeTop = 0;
inline constexpr uint16_t kScopeBottom = 1;
inline constexpr uint16_t kScopeBoth = 2;

// `order` is an index into the area's orders, or -1 for none.
rt::db::Result SetScopeValue(ClientArea* c, uint16_t which, const rt::Item* value, int order);
void GetScopeValue(const ClientArea* c, uint16_t which, rt::Item* result, int order);
// The changes report the server's refusal; the area keeps a scope until the server
// changed it.
rt::db::Result ClearScopeValue(ClientArea* c, uint16_t which, int order);
rt::db::Result ClearEntryScope(ClientArea* c, OrderEntry& o, uint16_t which);
rt::db::Result ClearAllScopes(ClientArea* c);
// Frees the entry's scope values; nothing is sent.
void ReleaseScopes(OrderEntry& o);

rt::db::Result SetScope(rt::db::Area* a, rt::db::ScopeValue* scope);
rt::db::Result ClearScope(rt::db::Area* a);
rt::db::Result ScopeInfo(rt::db::Area* a, uint16_t which, rt::Item* result);

}  // namespace kel
