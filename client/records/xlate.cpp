#include "client/records/xlate.h"

namespace kel {

// Until code pages are configured the server's page is the client's.
void XlateToServer(ClientArea*, char*, size_t) {}
void XlateFromServer(ClientArea*, char*, size_t) {}

}  // namespace kel
