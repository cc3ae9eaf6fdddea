/*
 * Keeps a process-wide list of live client areas, a serial counter and a count of releases. A
 * watch taken before a call into the program can later be checked against both. AreaBorn gives an
 * area a fresh serial and lists it. AreaGone unlists it and counts the release.
 */
#include "client/area/area_alive.h"

#include "client/drivers/client_area.h"

#include <algorithm>
#include <vector>

namespace kel {

namespace {

struct LiveAreas {
    std::vector<const ClientArea*> areas;
    uint32_t lastSerial = 0;
    uint32_t released = 0;
};

LiveAreas& Live()
{
    static LiveAreas live;
    return live;
}

}  // namespace

void AreaBorn(ClientArea* c)
{
    auto& live = Live();
    // The serial is renewed even when the pointer is already listed, so an area at a reused
    // address fails older watches.
    c->serial = ++live.lastSerial;
    if (std::find(live.areas.begin(), live.areas.end(), c) == live.areas.end())
        live.areas.push_back(c);
}

void AreaGone(const ClientArea* c)
{
    auto& live = Live();
    live.areas.erase(std::remove(live.areas.begin(), live.areas.end(), c), live.areas.end());
    ++live.released;
}

AreaWatch WatchArea(const ClientArea* c) { return {c, c ? c->serial : 0, Live().released}; }

// Without a release since the watch began the area is there; else it is looked up.
bool AreaAlive(const AreaWatch& w)
{
    const auto& live = Live();
    // While the release count is unchanged, no area has gone, so the list is not searched.
    if (w.area == nullptr || live.released == w.released)
        return true;
    // Both the pointer and the serial must match: a new area at the same address has a different
    // serial.
    return std::find(live.areas.begin(), live.areas.end(), w.area) != live.areas.end() && w.area->serial == w.serial;
}

}  // namespace kel
