// Who holds what of one table: its file lock and its record locks, by owner (one open work
// area of one connection). Guarded by the table's mutex, like the records.
#pragma once
#include <cstdint>
#include <map>
#include <optional>

namespace kelsrv {

using LockOwner = uint64_t;

class TableLocks {
public:
    // True when an owner other than `o` holds the file lock.
    bool FileLockedByOther(LockOwner o) const { return file_ && *file_ != o; }
    // The file lock for `o`; false when another owner holds it or a record lock.
    bool LockFile(LockOwner o);
    // A lock of record `r` for `o`; false when another owner holds it or the file lock.
    bool LockRecord(LockOwner o, int32_t r);
    std::optional<LockOwner> RecordOwner(int32_t r) const;
    void ReleaseRecords(LockOwner o);
    void ReleaseAll(LockOwner o);  // records and the file lock

private:
    std::optional<LockOwner> file_;
    std::map<int32_t, LockOwner> records_;
};

}  // namespace kelsrv
