#include "server/tables/table_session.h"

namespace kelsrv {

TableSession::~TableSession()
{
    for (auto& [index, area] : areas_)
        catalogue_.Close(area.table, area.mode);
}

OpenArea* TableSession::Area(uint16_t index)
{
    auto it = areas_.find(index);
    return it == areas_.end() ? nullptr : &it->second;
}

void TableSession::Close(uint16_t index)
{
    auto it = areas_.find(index);
    if (it == areas_.end())
        return;
    catalogue_.Close(it->second.table, it->second.mode);
    areas_.erase(it);
}

}  // namespace kelsrv
