// Filters and locate on a client area. A filter is offered to the server as text; the
// server either evaluates it (the records it sends pass) or answers with the columns to
// transfer, and the client evaluates the filter block itself when it skips. The runtime's
// base work area keeps the filter and the locate scope.
#pragma once

#include "platform/runtime/db/rdd.h"

namespace kel {

struct ClientArea;

rt::db::Result SetFilter(rt::db::Area* a, rt::db::FilterInfo* info);
rt::db::Result ClearFilter(rt::db::Area* a);
rt::db::Result FilterText(rt::db::Area* a, rt::Item* text);
rt::db::Result SetLocate(rt::db::Area* a, rt::db::ScopeInfo* scope);

// The answers in recvBuf to a set and to a clear of a filter. A set the server evaluates
// (0x0040) empties the record cache, keeping its cursor; otherwise the answer's column map
// says which columns the records carry. A clear empties the cache after a filter the
// server evaluated, else applies the map.
void TakeSetFilterAnswer(ClientArea* c);
void TakeClearFilterAnswer(ClientArea* c, bool serverFilter);

}  // namespace kel
