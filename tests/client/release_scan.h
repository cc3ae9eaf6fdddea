// Copies of the blocks that go back to the runtime's allocator while a scan is on, and
// a search of them for a secret: what the freed heap would still hold.
#pragma once

#include "platform/runtime/memory.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace clienttest {

class ReleaseScan {
public:
    ReleaseScan()
    {
        rt::watchReleases([this](const void* block, size_t size) {
            const auto* p = static_cast<const uint8_t*>(block);
            freed_.emplace_back(p, p + size);
        });
    }
    ~ReleaseScan() { rt::watchReleases({}); }
    ReleaseScan(const ReleaseScan&) = delete;
    ReleaseScan& operator=(const ReleaseScan&) = delete;

    // Freed blocks that hold `secret` somewhere.
    int BlocksHolding(const std::vector<uint8_t>& secret) const
    {
        return int(std::count_if(freed_.begin(), freed_.end(), [&](const std::vector<uint8_t>& b) {
            return std::search(b.begin(), b.end(), secret.begin(), secret.end()) != b.end();
        }));
    }
    size_t Count() const { return freed_.size(); }

private:
    std::vector<std::vector<uint8_t>> freed_;
};

}  // namespace clienttest
