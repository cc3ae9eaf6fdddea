// The entry of every filled slot: the ClientLock (whose outermost entry also runs
// the tear-down a failed keep-alive left), then the method's body with its
// arguments unchanged; the lock is released and the body's result returned.
// While a method of an area runs, the area counts as busy: a lost connection
// detaches it from the session but leaves it open, so neither the body nor the
// runtime that called it touches freed memory (see Disconnect).
// Forwarding bodies call the same slot of the super table (SUPER), some after the
// pending-relation step.
#pragma once

#include "client/area/area_alive.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_table.h"
#include "client/timer/client_lock.h"

#include <type_traits>

namespace kel {

// An area that a lost connection detached from the session while one of its methods ran
// (see Disconnect): it stands at the end of the data without a record, and every
// operation on it fails, as on a closed area, until the runtime closes it.
inline bool Detached(rt::db::Area* a) { return AsClient(a)->areaState & kAreaStateLost; }
// NET 1302 raised for an operation on a detached area; the failure. A move left for the
// area's flush is dropped.
rt::db::Result DetachedAreaFails();
// The position a detached area reports: both ends, nothing found, no record.
inline void PlaceDetached(rt::db::Area* a)
{
    a->bof = a->eof = true;
    a->found = false;
    AsClient(a)->deleted = 0;
}

// Counts the methods under way on one area, as long as the area lives: a block of the
// program that the method ran may have closed it.
class BusyArea {
public:
    explicit BusyArea(rt::db::Area* a) : area_(AsClient(a)), watch_(WatchArea(area_)) { ++area_->methodDepth; }
    ~BusyArea()
    {
        if (Alive())
            --area_->methodDepth;
    }
    BusyArea(const BusyArea&) = delete;
    BusyArea& operator=(const BusyArea&) = delete;
    bool Alive() const { return AreaAlive(watch_); }

private:
    ClientArea* area_;
    AreaWatch watch_;
};

// EvenDetached: the body runs on a detached area too: it only reports the area's own
// state, closes or releases the area, or takes over what the runtime hands it. The
// bodies of every other method fail there, except those that the area's own close calls.
// None of them sends anything for a detached area: its table, filter and changes went
// with the session that lost it, and a later session knows nothing of them.
template <auto Body, bool CountBusy, bool EvenDetached = false>
struct MethodEntry;

template <typename First, typename... Rest, rt::db::Result (*Body)(First, Rest...), bool CountBusy, bool EvenDetached>
struct MethodEntry<Body, CountBusy, EvenDetached> {
    static rt::db::Result call(First first, Rest... rest)
    {
        if constexpr (CountBusy && std::is_same_v<First, rt::db::Area*>) {
            BusyArea busy(first);  // before the lock, whose entry may end the session
            ClientLockGuard lock;
            if (!EvenDetached && Detached(first) && !(AsClient(first)->areaState & kAreaStateClosing))
                return DetachedAreaFails();
            const rt::db::Result r = Body(first, rest...);
            if (busy.Alive() && Detached(first))  // also when the connection was lost inside the body
                PlaceDetached(first);
            return r;
        } else {
            ClientLockGuard lock;
            return Body(first, rest...);
        }
    }
};

template <auto Body>
inline constexpr auto kEntry = &MethodEntry<Body, true>::call;

template <auto Body>
inline constexpr auto kEntryEvenDetached = &MethodEntry<Body, true, true>::call;

// structSize is asked with the runtime's probe record, not with a client area: its
// entry takes the lock and counts nothing.
template <auto Body>
inline constexpr auto kProbeEntry = &MethodEntry<Body, false>::call;

// The pending-relation step: a relation that waits positions the area first. False when
// the relation's block closed the area: the method then ends at once with a failure.
[[nodiscard]] inline bool ResolvePendingRelation(rt::db::Area* a)
{
    if (!AsClient(a)->relPending)
        return true;
    const AreaWatch watch = WatchArea(AsClient(a));
    a->table->forceRel(a);
    return AreaAlive(watch);
}

template <auto Slot>
struct Forward;

template <typename... A, rt::db::Result (*rt::db::MethodTable::*Slot)(rt::db::Area*, A...)>
struct Forward<Slot> {
    // SUPER alone.
    static rt::db::Result plain(rt::db::Area* a, A... args) { return (SuperTable().*Slot)(a, args...); }
    // SUPER after the pending-relation step.
    static rt::db::Result afterRelation(rt::db::Area* a, A... args)
    {
        if (!ResolvePendingRelation(a))
            return rt::db::kFailure;
        return (SuperTable().*Slot)(a, args...);
    }
};

}  // namespace kel
