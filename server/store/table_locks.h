// Who holds what of one table: its file lock and its record locks, by owner (one open work
// area of one connection), each with the day it was taken. Guarded by the table's mutex,
// like the records.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelsrv {

using LockOwner = uint64_t;

struct LockHolder {
    LockOwner owner = 0;
    std::string date;   // YYYYMMDD
    bool file = false;  // held through the file lock
};

class TableLocks {
public:
    // True when an owner other than `o` holds the file lock.
    bool FileLockedByOther(LockOwner o) const { return file_ && file_->owner != o; }
    // Whether LockFile and LockRecord would grant the lock; nothing changes.
    bool CanLockFile(LockOwner o) const;
    bool CanLockRecord(LockOwner o, int32_t r) const;
    // The file lock for `o`; false when another owner holds it or a record lock.
    bool LockFile(LockOwner o);
    // A lock of record `r` for `o`; false when another owner holds it or the file lock.
    bool LockRecord(LockOwner o, int32_t r);
    // Who holds record `r`, by its own lock or the file lock.
    std::optional<LockHolder> Holder(int32_t r) const;
    std::optional<LockOwner> RecordOwner(int32_t r) const;
    std::vector<int32_t> RecordsOf(LockOwner o) const;  // ascending
    void ReleaseRecord(LockOwner o, int32_t r);
    void ReleaseRecords(LockOwner o);
    void ReleaseAll(LockOwner o);  // records and the file lock

private:
    std::optional<LockHolder> file_;
    std::map<int32_t, LockHolder> records_;
};

}  // namespace kelsrv
