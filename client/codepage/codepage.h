// Translation of the texts the client exchanges with the server. A pair of tables
// chosen with KELSETCPC and KELSETCPS wins; without one, a text goes between the
// program's current code page and the code page of the work area concerned.
// Neither translation takes a lock: its callers hold the ClientLock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel {

struct ClientArea;

// Translate `length` bytes in place, before sending and after receiving; area may
// be nullptr (no work area concerned).
void XlateToServer(ClientArea* area, uint8_t* bytes, size_t length);
void XlateFromServer(ClientArea* area, uint8_t* bytes, size_t length);

// Releases the tables and forgets both code pages (KELCLEAN).
void FreeCodePageTables();

}  // namespace kel
