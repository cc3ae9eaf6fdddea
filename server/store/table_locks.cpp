#include "server/store/table_locks.h"

#include <algorithm>

namespace kelsrv {

bool TableLocks::LockFile(LockOwner o)
{
    if (FileLockedByOther(o))
        return false;
    if (std::any_of(records_.begin(), records_.end(), [o](const auto& e) { return e.second != o; }))
        return false;
    file_ = o;
    return true;
}

bool TableLocks::LockRecord(LockOwner o, int32_t r)
{
    if (FileLockedByOther(o))
        return false;
    auto [it, added] = records_.emplace(r, o);
    return added || it->second == o;
}

std::optional<LockOwner> TableLocks::RecordOwner(int32_t r) const
{
    auto it = records_.find(r);
    return it == records_.end() ? std::nullopt : std::optional<LockOwner>(it->second);
}

void TableLocks::ReleaseRecords(LockOwner o)
{
    std::erase_if(records_, [o](const auto& e) { return e.second == o; });
}

void TableLocks::ReleaseAll(LockOwner o)
{
    ReleaseRecords(o);
    if (file_ == o)
        file_.reset();
}

}  // namespace kelsrv
