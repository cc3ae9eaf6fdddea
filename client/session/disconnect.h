// Ending a session: in its ordinary form (log out properly) or its lost form
// (the connection is already gone; unsent changes are dropped).
#pragma once

#include <cstdint>

namespace kel {

void Disconnect(bool lost);
uint16_t Logout();
// Drops the unsent record changes of every client work area.
void ClearHotFlags();
// Tells the server the SET DELETED mode (0 or 1) unless it has it already. Raises NET 1302
// without a connection; the mode counts as told only when the server took it (else the
// exchange's failure, never 0).
uint16_t SetDeletedMode(uint16_t mode);

}  // namespace kel
