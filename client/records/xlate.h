// Translation of the texts the client exchanges between the area's code page and
// the server's.
#pragma once

#include <cstddef>

namespace kel {

struct ClientArea;

// Translate `length` bytes in place: before they are sent, after they came.
void XlateToServer(ClientArea* area, char* bytes, size_t length);
void XlateFromServer(ClientArea* area, char* bytes, size_t length);

}  // namespace kel
