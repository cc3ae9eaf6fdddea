/*
 * Keeps the named tables in memory, each held through a shared_ptr, and tracks how each is open:
 * any number of shared openers or a single exclusive one. Every public method takes mutex_, which
 * guards the map and the open counts; a table's own mutex guards its data and is taken here only
 * by Rename. Drop and Rename need a table that nobody has open. Close finds its entry by pointer.
 */
#include "server/store/catalogue.h"

#include "server/store/order_keys.h"

#include <cctype>

namespace kelsrv {

Catalogue::Catalogue(std::vector<Table> tables)
{
    for (Table& t : tables) {
        BuildOrderKeys(t);
        // A later table with the same owner and name, ignoring case, replaces an earlier one.
        std::string key = Key(t.owner, t.name);
        tables_[key].table = std::make_shared<StoredTable>(std::move(t));
    }
}

std::string Catalogue::Key(std::string_view owner, std::string_view name)
{
    std::string key;
    for (char c : owner)
        key += char(std::toupper(static_cast<unsigned char>(c)));
    // The NUL keeps owner "AB" with name "C" apart from "A" with "BC", and upper-casing makes
    // every lookup ignore case.
    key += '\0';
    for (char c : name)
        key += char(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

Catalogue::Entry* Catalogue::Find(const std::shared_ptr<StoredTable>& table)
{
    auto it = tables_.find(Key(table->data.owner, table->data.name));
    // The pointer check makes Close on a dropped table, or on one since replaced under the same
    // name, change nothing.
    return it != tables_.end() && it->second.table == table ? &it->second : nullptr;
}

OpenResult Catalogue::Open(std::string_view owner, std::string_view name, OpenMode mode,
                           std::shared_ptr<StoredTable>& out)
{
    std::lock_guard lock(mutex_);
    auto it = tables_.find(Key(owner, name));
    if (it == tables_.end())
        return OpenResult::NotFound;
    Entry& e = it->second;
    // An exclusive holder blocks every opener, and any shared holder blocks an exclusive request.
    if (e.exclusive || (mode == OpenMode::Exclusive && e.shared > 0))
        return OpenResult::InUse;
    if (mode == OpenMode::Exclusive)
        e.exclusive = true;
    else
        ++e.shared;
    out = e.table;
    return OpenResult::Opened;
}

OpenResult Catalogue::Create(Table table, std::shared_ptr<StoredTable>& out)
{
    std::lock_guard lock(mutex_);
    // operator[] adds an empty entry for a new name. An unopened table of the same name is
    // replaced, and the creator holds the new one exclusively.
    Entry& e = tables_[Key(table.owner, table.name)];
    if (e.exclusive || e.shared > 0)
        return OpenResult::InUse;
    e.table = std::make_shared<StoredTable>(std::move(table));
    e.exclusive = true;
    out = e.table;
    return OpenResult::Opened;
}

void Catalogue::Close(const std::shared_ptr<StoredTable>& table, OpenMode mode)
{
    std::lock_guard lock(mutex_);
    Entry* e = Find(table);
    if (!e)
        return;
    if (mode == OpenMode::Exclusive)
        e->exclusive = false;
    else if (e->shared > 0)
        --e->shared;
}

size_t Catalogue::OpenCount(std::string_view owner, std::string_view name) const
{
    std::lock_guard lock(mutex_);
    auto it = tables_.find(Key(owner, name));
    return it == tables_.end() ? 0 : it->second.shared + (it->second.exclusive ? 1 : 0);
}

std::shared_ptr<StoredTable> Catalogue::Find(std::string_view owner, std::string_view name) const
{
    std::lock_guard lock(mutex_);
    auto it = tables_.find(Key(owner, name));
    return it == tables_.end() ? nullptr : it->second.table;
}

bool Catalogue::Drop(std::string_view owner, std::string_view name)
{
    std::lock_guard lock(mutex_);
    auto it = tables_.find(Key(owner, name));
    if (it == tables_.end() || it->second.exclusive || it->second.shared > 0)
        return false;
    tables_.erase(it);
    return true;
}

bool Catalogue::Rename(std::string_view owner, std::string_view name, std::string_view newName)
{
    std::lock_guard lock(mutex_);
    auto it = tables_.find(Key(owner, name));
    // Fails when the table is missing, when it is open, or when the new name is already taken by
    // that owner.
    if (it == tables_.end() || it->second.exclusive || it->second.shared > 0 || tables_.count(Key(owner, newName)))
        return false;
    Entry e = std::move(it->second);
    tables_.erase(it);
    {
        // The name is changed under the table's own mutex, since Stored reads data under that
        // lock.
        std::lock_guard tableLock(e.table->mutex);
        e.table->data.name = std::string(newName);
    }
    tables_[Key(owner, newName)] = std::move(e);
    return true;
}

}  // namespace kelsrv
