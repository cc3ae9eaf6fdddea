// The tables of the server by owner and table name, and who has them open. Shared by every
// connection; each call takes the catalogue's lock. The records and locks of an open table
// change under the table's own mutex, so every connection sees the others' committed changes.
#pragma once
#include "server/store/table.h"
#include "server/store/table_locks.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelsrv {

enum class OpenMode {
    Shared,
    Exclusive
};

enum class OpenResult {
    Opened,
    NotFound,
    InUse,  // open exclusively elsewhere, or open at all for an exclusive open or a create
};

// A table with its locks; `mutex` guards both.
struct StoredTable {
    explicit StoredTable(Table t) : data(std::move(t)) {}
    std::mutex mutex;
    Table data;
    TableLocks locks;
};

class Catalogue {
public:
    Catalogue() = default;
    // The orders whose keys the server can evaluate get their sorted keys.
    explicit Catalogue(std::vector<Table> tables);
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    OpenResult Open(std::string_view owner, std::string_view name, OpenMode mode, std::shared_ptr<StoredTable>& out);
    // Makes the table (replacing one of the same name that nobody has open) and opens it
    // exclusively.
    OpenResult Create(Table table, std::shared_ptr<StoredTable>& out);
    void Close(const std::shared_ptr<StoredTable>& table, OpenMode mode);

    size_t OpenCount(std::string_view owner, std::string_view name) const;  // opens of every kind

    // The table by name, open or not; null when there is none.
    std::shared_ptr<StoredTable> Find(std::string_view owner, std::string_view name) const;
    // Removes a table that nobody has open; false when there is none or it is open.
    bool Drop(std::string_view owner, std::string_view name);
    // Gives a table that nobody has open a name that no table has; false otherwise.
    bool Rename(std::string_view owner, std::string_view name, std::string_view newName);

private:
    struct Entry {
        std::shared_ptr<StoredTable> table;
        unsigned shared = 0;
        bool exclusive = false;
    };
    static std::string Key(std::string_view owner, std::string_view name);
    Entry* Find(const std::shared_ptr<StoredTable>& table);

    mutable std::mutex mutex_;
    std::map<std::string, Entry> tables_;
};

}  // namespace kelsrv
