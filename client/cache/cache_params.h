// How many records the server reads ahead for an area: the cache size and the
// counts each kind of positioning request asks for.
#pragma once

#include <array>
#include <cstdint>

namespace kel {

struct CacheParams {
    uint16_t flags;
    uint16_t size;  // slots of the cache, and the most records any request asks for
    uint16_t seek;
    uint16_t tBot;                 // go-to-top and go-to-bottom
    std::array<uint16_t, 4> skip;  // skips by the length of the run of single skips
};

inline constexpr CacheParams kCacheDefaults{1, 5, 1, 1, {1, 2, 3, 5}};

// The process's defaults, once, at the first log-in: database kinds 7 and 8 read
// further ahead.
void CacheDefaultsForDbKind(uint16_t dbKind);
// The defaults with every count lowered to the size.
CacheParams CacheParamsLoad();

}  // namespace kel
