#include "server/tables/table_session.h"

#include <algorithm>
#include <atomic>

namespace kelsrv {

namespace {

std::atomic<uint32_t> nextSessionId{1};

void Release(Catalogue& catalogue, OpenArea& area)
{
    {
        std::lock_guard lock(area.table->mutex);
        area.table->locks.ReleaseAll(area.owner);
    }
    catalogue.Close(area.table, area.mode);
}

}  // namespace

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
    area.owner = (LockOwner(id_) << 16) | index;
    if (area.focusOrder < 0) {
        std::lock_guard lock(area.table->mutex);
        const auto& orders = area.table->data.orders;
        const auto live = std::find_if(orders.begin(), orders.end(), [](const Order& o) { return !o.dropped; });
        if (live != orders.end())
            area.focusOrder = int(live - orders.begin());
    }
    areas_[index] = std::move(area);
}

void TableSession::Close(uint16_t index)
{
    auto it = areas_.find(index);
    if (it == areas_.end())
        return;
    Release(catalogue_, it->second);
    areas_.erase(it);
}

}  // namespace kelsrv
