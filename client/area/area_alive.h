// Whether a client area still exists after a call into the program (an error handler, a
// filter, relation or key block), which may close it: the runtime then frees the area's
// record, and a new area may take the same memory. Code that goes on after such a call
// watches its area first and touches it again only while it is alive.
#pragma once

#include <cstdint>

namespace kel {

struct ClientArea;

struct AreaWatch {
    const ClientArea* area;
    uint32_t serial;    // the area's own number, never given twice
    uint32_t released;  // the count of released areas when the watch began
};

// newarea and release keep the list of the areas alive.
void AreaBorn(ClientArea* c);
void AreaGone(const ClientArea* c);

// Watches `c` (nullptr: no area, which stays alive).
AreaWatch WatchArea(const ClientArea* c);
bool AreaAlive(const AreaWatch& w);

}  // namespace kel
