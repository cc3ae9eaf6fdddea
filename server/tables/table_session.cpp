/*
 * Keeps one connection's open work areas in a map by index and ties each to a stored table. Add
 * stamps the area with a lock owner built from the session's process-wide id. Close, and the
 * destructor for every area left, run Release: under the table's mutex it frees the area's locks,
 * drops the orders the area began filling and never finished, and forgets its key columns, then
 * hands the table back to the catalogue with the area's open mode.
 */
#include "server/tables/table_session.h"

#include "server/store/table_orders.h"

#include <atomic>
#include <mutex>

namespace kelsrv {

namespace {

// Shared by every session of the process; the atomic increment gives sessions built on different
// threads distinct ids, starting at 1.
std::atomic<uint32_t> nextSessionId{1};

// Drops the orders whose key fill the area started and never finished.
void DropUnfilled(const OpenArea& area, Table& t)
{
    // Orders are matched by id, not by place, because the area's list holds ids; an order already
    // dropped is passed over.
    for (uint32_t id : area.filling) {
        for (size_t i = 0; i < t.orders.size(); ++i) {
            if (t.orders[i].id == id && !t.orders[i].dropped)
                DropOrder(t, i);
        }
    }
}

void Release(Catalogue& catalogue, OpenArea& area)
{
    {
        // The catalogue's Close runs only after this scope ends, so it never runs with the table's
        // mutex held.
        std::lock_guard lock(area.table->mutex);
        area.table->locks.ReleaseAll(area.owner);
        DropUnfilled(area, area.table->data);
        for (uint32_t id : area.orderIds)
            AreaForgetsKeyColumnOf(area.table->data, id);
    }
    catalogue.Close(area.table, area.mode);
}

}  // namespace

// A place past the end of the mirrored list, an id no longer among the table's orders, or a
// dropped order that `dropped` does not accept all give -1.
int OpenArea::OrderAt(uint16_t place, const Table& t, bool dropped) const
{
    if (place >= orderIds.size())
        return -1;
    for (size_t i = 0; i < t.orders.size(); ++i) {
        if (t.orders[i].id == orderIds[place] && (dropped || !t.orders[i].dropped))
            return int(i);
    }
    return -1;
}

TableSession::TableSession(Catalogue& catalogue) : catalogue_(catalogue), id_(nextSessionId++) {}

TableSession::~TableSession()
{
    for (auto& [index, area] : areas_)
        Release(catalogue_, area);
}

OpenArea* TableSession::Area(uint16_t index)
{
    auto it = areas_.find(index);
    return it == areas_.end() ? nullptr : &it->second;
}

void TableSession::Add(uint16_t index, OpenArea area)
{
    // For example, session 3 and area 2 give owner 0x30002, from which SessionOf recovers 3.
    area.owner = (LockOwner(id_) << 16) | index;
    areas_[index] = std::move(area);
}

void TableSession::Close(uint16_t index)
{
    auto it = areas_.find(index);
    if (it == areas_.end())
        return;
    // Release runs while the area is still in the map, since it reads the area's table, owner and
    // order lists.
    Release(catalogue_, it->second);
    areas_.erase(it);
    fillFilters.erase(index);
}

}  // namespace kelsrv
