/*
 * Remembers which records a client changed while a key column's fill was under way. The marks are
 * kept per column in a vector of flags indexed by record number minus one. Record changes call
 * NoteChangedKeys, and ForgetChangedKeys when they are undone. The fill asks ChangedInFill before
 * writing a record's key, and EndKeyFill drops all marks once the fill is reported done.
 */
#include "server/store/key_fill.h"

#include "server/store/table_orders.h"

#include <algorithm>

namespace kelsrv {

namespace {

// Returns the key column only while its fill is under way, and null otherwise, so columns not
// being filled are skipped.
KeyColumn* Filling(Table& t, uint16_t id)
{
    const size_t k = KeyColumnPlace(t, id);
    return k != kNoColumn && t.keyColumns[k].filling ? &t.keyColumns[k] : nullptr;
}

}  // namespace

std::vector<uint16_t> NoteChangedKeys(Table& t, std::span<const uint16_t> ids, int32_t r)
{
    std::vector<uint16_t> marked;
    for (uint16_t id : ids) {
        KeyColumn* k = Filling(t, id);
        if (!k || r < 1 || ChangedInFill(*k, r))
            continue;
        // The flags grow on demand, to at least the table's current record count.
        if (k->changedInFill.size() < size_t(r))
            k->changedInFill.resize(std::max(size_t(r), t.records.size()));
        k->changedInFill[size_t(r - 1)] = true;
        marked.push_back(id);
    }
    return marked;
}

void ForgetChangedKeys(Table& t, std::span<const uint16_t> ids, int32_t r)
{
    for (uint16_t id : ids) {
        if (KeyColumn* k = Filling(t, id); k && ChangedInFill(*k, r))
            k->changedInFill[size_t(r - 1)] = false;
    }
}

bool ChangedInFill(const KeyColumn& k, int32_t r)
{
    return r >= 1 && size_t(r) <= k.changedInFill.size() && k.changedInFill[size_t(r - 1)];
}

void EndKeyFill(Table& t, uint32_t orderId)
{
    for (const Order& o : t.orders) {
        // A dropped order's key column id may belong to another area's new column by now.
        if (o.id != orderId || o.dropped || o.keyColumnId == 0)
            continue;
        if (KeyColumn* k = Filling(t, o.keyColumnId)) {
            k->filling = false;
            k->changedInFill = {};
        }
    }
}

}  // namespace kelsrv
