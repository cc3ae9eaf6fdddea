#include "client/filters/relations.h"

#include "client/area/area_alive.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/drivers/method_table.h"
#include "client/errors/raise.h"
#include "client/updates/updates.h"
#include "wire/error_keys.h"

namespace kel {

using rt::db::Area;
using rt::db::RelInfo;
using rt::db::Result;

Result SetRel(Area* a, RelInfo* rel)
{
    ClientArea* c = AsClient(a);
    if (c->areaFlags & kAreaFlagForwardOnly)
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidForwardonlyWorkareaOperation, 0, 0);
    return SuperTable().setRel(a, rel);
}

Result ChildStart(Area* child, RelInfo* rel)
{
    if (Result r = SuperTable().childStart(child, rel))
        return r;
    return child->table->childSync(child, rel);
}

// The parent moved: the child sends its changes and waits to be positioned. It follows
// its parent whatever the flush answers: a change that could not be sent (refused, or a
// key that could not be computed) is dropped, and the failure has reached the error
// handler; only an area the lost connection took, or that a key closed, stays as it is.
Result ChildSync(Area* child, RelInfo* rel)
{
    ClientArea* c = AsClient(child);
    const AreaWatch watch = WatchArea(c);
    if (Result r = child->table->goCold(child)) {
        if (!AreaAlive(watch) || Detached(child))
            return r;
        DropRecordChanges(c);
    }
    c->relPendingInfo = rel;
    c->relPending = 1;
    if (child->relations)
        return child->table->syncChildren(child);
    return rt::db::kSuccess;
}

Result ChildEnd(Area* child, RelInfo* rel)
{
    ClientArea* c = AsClient(child);
    if (c->relPending && c->relPendingInfo && rel && c->relPendingInfo->parent == rel->parent) {
        const AreaWatch watch = WatchArea(c);
        if (Result r = child->table->forceRel(child))
            return r;
        if (!AreaAlive(watch))
            return rt::db::kFailure;
        c->relPending = 0;
    }
    return SuperTable().childEnd(child, rel);
}

namespace {

// A relation that could not position the child leaves it at the end of its data, where
// nothing is found and no write lands.
void LeaveAtEnd(Area* a, const AreaWatch& watch)
{
    if (!(AsClient(a)->areaFlags & kAreaFlagForwardOnly))  // a forward-only area cannot go there
        a->table->go(a, 0);
    if (AreaAlive(watch))
        a->found = false;
}

}  // namespace

Result ForceRel(Area* a)
{
    ClientArea* c = AsClient(a);
    if (!c->relPending)
        return rt::db::kSuccess;
    RelInfo* rel = c->relPendingInfo;
    c->relPendingInfo = nullptr;
    c->relPending = 0;
    if (!rel)
        return rt::db::kSuccess;
    if (Area* parent = rel->parent) {
        bool eof = false;
        parent->table->eof(parent, &eof);
        if (eof) {
            if (Result r = a->table->goBottom(a))
                return r;
            return a->table->skip(a, 1);
        }
    }
    const AreaWatch watch = WatchArea(c);
    const Result r = a->table->relEval(a, rel);
    if (r && AreaAlive(watch) && !Detached(a))
        LeaveAtEnd(a, watch);
    return r;
}

}  // namespace kel
