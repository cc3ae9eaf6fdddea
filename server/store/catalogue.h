// The tables of the server by owner and table name, and who has them open. Shared by every
// connection; each call takes the catalogue's lock. A table's contents do not change while
// it is open, so an open handle is read without the lock.
#pragma once
#include "server/store/table.h"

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

class Catalogue {
public:
    Catalogue() = default;
    explicit Catalogue(std::vector<Table> tables);
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    OpenResult Open(std::string_view owner, std::string_view name, OpenMode mode, std::shared_ptr<const Table>& out);
    // Makes the table (replacing one of the same name that nobody has open) and opens it
    // exclusively.
    OpenResult Create(Table table, std::shared_ptr<const Table>& out);
    void Close(const std::shared_ptr<const Table>& table, OpenMode mode);

    size_t OpenCount(std::string_view owner, std::string_view name) const;  // opens of every kind

private:
    struct Entry {
        std::shared_ptr<const Table> table;
        unsigned shared = 0;
        bool exclusive = false;
    };
    static std::string Key(std::string_view owner, std::string_view name);
    Entry* Find(const std::shared_ptr<const Table>& table);

    mutable std::mutex mutex_;
    std::map<std::string, Entry> tables_;
};

}  // namespace kelsrv
