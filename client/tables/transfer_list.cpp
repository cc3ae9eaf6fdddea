/*
 * Marks which columns of an area travel in its record blocks and lists their indices in the area's
 * transferList. ApplyColumnMap sets the Map flags from an answer's map words, and
 * BuildTransferList reads them. The extra key columns sit after the columnCount data columns and
 * are always marked.
 */
#include "client/tables/transfer_list.h"

#include "client/drivers/client_area.h"

namespace kel {

namespace {

constexpr uint16_t kCarried =
    ColumnFlags::Map0004 | ColumnFlags::Map0080 | ColumnFlags::Map0100 | ColumnFlags::DataColumn;
constexpr uint16_t kMapKeyRefresh = 0x0040;

}  // namespace

void BuildTransferList(ClientArea* a)
{
    a->transferCount = 0;
    for (uint16_t i = 0; i < a->columnCount; ++i) {
        ColumnSlot& c = a->columns[i];
        // Clearing first keeps a rebuild from holding marks of an earlier list.
        c.flags &= ~ColumnFlags::Transferred;
        if (c.flags & kCarried) {
            c.flags |= ColumnFlags::Transferred;
            a->transferList[a->transferCount++] = i;
        }
    }
    for (uint16_t j = 0; j < a->keyColumnCount; ++j) {
        const uint16_t c = uint16_t(a->columnCount + j);
        a->columns[c].flags |= ColumnFlags::KeyColumn | ColumnFlags::Transferred;
        a->transferList[a->transferCount + j] = c;
    }
}

void ApplyColumnMap(ClientArea* a, std::span<const uint16_t> map)
{
    // Words past the map's end read as 0, so a short map clears those columns' flags.
    auto word = [&](size_t i) -> uint16_t { return i < map.size() ? map[i] : 0; };
    for (uint16_t i = 0; i < a->columnCount; ++i) {
        ColumnSlot& c = a->columns[i];
        c.flags &= ~(ColumnFlags::Map0004 | ColumnFlags::Map0080 | ColumnFlags::Map0100);
        const uint16_t w = word(i);
        if (w & 0x0004)
            c.flags |= ColumnFlags::Map0004;
        if (w & 0x0080)
            c.flags |= ColumnFlags::Map0080;
        if (w & 0x0100)
            c.flags |= ColumnFlags::Map0100;
    }
    // Set again only if some key column's word carries 0x0040.
    a->areaFlags &= ~kAreaFlagKeyRefresh;
    for (uint16_t j = 0; j < a->keyColumnCount; ++j) {
        a->columns[a->columnCount + j].flags |= ColumnFlags::KeyColumn;
        if (word(size_t(a->columnCount) + j) & kMapKeyRefresh)
            a->areaFlags |= kAreaFlagKeyRefresh;
    }
}

}  // namespace kel
