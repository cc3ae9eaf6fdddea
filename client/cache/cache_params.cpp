/*
 * Sets the session's cache defaults for database kinds 7 and 8, and hands out copies of those
 * defaults with every request count lowered to the cache size.
 */
#include "client/cache/cache_params.h"

#include "client/session/session_state.h"

#include <algorithm>

namespace kel {

void CacheDefaultsForDbKind(uint16_t dbKind)
{
    // Any other kind leaves the session defaults as they are.
    if (dbKind != 7 && dbKind != 8)
        return;
    CacheParams& d = Session().cacheDefaults;
    d.size = 10;
    d.seek = 1;
    d.tBot = 1;
    d.skip = {1, 3, 5, 10};
}

CacheParams CacheParamsLoad()
{
    CacheParams p = Session().cacheDefaults;
    p.seek = std::min(p.seek, p.size);
    p.tBot = std::min(p.tBot, p.size);
    for (uint16_t& s : p.skip)
        s = std::min(s, p.size);
    return p;
}

}  // namespace kel
