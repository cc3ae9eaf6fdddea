/*
 * Grants and releases one table's file lock and its record locks by owner, and stamps each new
 * lock with the current UTC date as YYYYMMDD. A file lock is granted only when no other owner
 * holds the file lock or any record lock. A record lock is granted only when no other owner holds
 * the file lock or that record. So when both kinds of lock exist, they belong to one owner.
 */
#include "server/store/table_locks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kelsrv {

namespace {

std::string Today()
{
    const std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    char s[16];
    std::snprintf(s, sizeof s, "%04d%02u%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return s;
}

}  // namespace

bool TableLocks::CanLockFile(LockOwner o) const
{
    return !FileLockedByOther(o) &&
           std::none_of(records_.begin(), records_.end(), [o](const auto& e) { return e.second.owner != o; });
}

bool TableLocks::CanLockRecord(LockOwner o, int32_t r) const
{
    const auto it = records_.find(r);
    return !FileLockedByOther(o) && (it == records_.end() || it->second.owner == o);
}

bool TableLocks::LockFile(LockOwner o)
{
    if (!CanLockFile(o))
        return false;
    // An owner that already holds the file lock succeeds again and keeps its first date.
    if (!file_)
        file_ = LockHolder{o, Today(), true};
    return true;
}

bool TableLocks::LockRecord(LockOwner o, int32_t r)
{
    if (!CanLockRecord(o, r))
        return false;
    // emplace leaves an existing entry alone, so an owner that locks a record again keeps its
    // first date.
    records_.emplace(r, LockHolder{o, Today(), false});
    return true;
}

std::optional<LockHolder> TableLocks::Holder(int32_t r) const
{
    auto it = records_.find(r);
    // The record's own lock is reported before the file lock; both can exist only for one owner.
    if (it != records_.end())
        return it->second;
    return file_;
}

std::optional<LockOwner> TableLocks::RecordOwner(int32_t r) const
{
    auto it = records_.find(r);
    return it == records_.end() ? std::nullopt : std::optional<LockOwner>(it->second.owner);
}

std::vector<int32_t> TableLocks::RecordsOf(LockOwner o) const
{
    std::vector<int32_t> out;
    // The map iterates by record number, which gives the ascending order the header promises.
    for (const auto& [r, h] : records_) {
        if (h.owner == o)
            out.push_back(r);
    }
    return out;
}

void TableLocks::ReleaseRecord(LockOwner o, int32_t r)
{
    auto it = records_.find(r);
    if (it != records_.end() && it->second.owner == o)
        records_.erase(it);
}

void TableLocks::ReleaseRecords(LockOwner o)
{
    std::erase_if(records_, [o](const auto& e) { return e.second.owner == o; });
}

void TableLocks::ReleaseAll(LockOwner o)
{
    ReleaseRecords(o);
    // Another owner's file lock stays.
    if (file_ && file_->owner == o)
        file_.reset();
}

}  // namespace kelsrv
