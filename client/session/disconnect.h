// Ending a session: in its ordinary form (log out properly) or its lost form
// (the connection is already gone; unsent changes are dropped).
#pragma once

#include <cstdint>

namespace kel {

void Disconnect(bool lost);
uint16_t Logout();

}  // namespace kel
