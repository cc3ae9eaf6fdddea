// The entry of every filled slot: a client entry (the ClientLock, and the
// tear-down a failed keep-alive left), then the method's body with its arguments
// unchanged; the lock is released and the body's result returned.
// Forwarding bodies call the same slot of the super table (SUPER), some after the
// pending-relation step.
#pragma once

#include "client/drivers/client_area.h"
#include "client/drivers/method_table.h"
#include "client/session/client_entry.h"

namespace kel {

template <auto Body>
struct MethodEntry;

template <typename... A, rt::db::Result (*Body)(A...)>
struct MethodEntry<Body> {
    static rt::db::Result call(A... a) {
        ClientEntry entry;
        return Body(a...);
    }
};

template <auto Body>
inline constexpr auto kEntry = &MethodEntry<Body>::call;

// The pending-relation step: a relation that waits positions the area first.
inline void ResolvePendingRelation(rt::db::Area* a) {
    if (AsClient(a)->relPending) a->table->forceRel(a);
}

template <auto Slot>
struct Forward;

template <typename... A, rt::db::Result (*rt::db::MethodTable::*Slot)(rt::db::Area*, A...)>
struct Forward<Slot> {
    // SUPER alone.
    static rt::db::Result plain(rt::db::Area* a, A... args) { return (SuperTable().*Slot)(a, args...); }
    // SUPER after the pending-relation step.
    static rt::db::Result afterRelation(rt::db::Area* a, A... args) {
        ResolvePendingRelation(a);
        return (SuperTable().*Slot)(a, args...);
    }
};

}  // namespace kel
