// Client errors: every failure the client reports becomes a runtime error object.
#pragma once

#include <cstdint>

namespace kel {

struct ClientArea;

// Raises the error of (kind, sub-code) with the texts of the operation and detail
// keys (0: none); through the area's error method when an area is given. Returns
// the error handler's answer, or 0xFFFF when no error object could be made.
uint16_t RaiseClientError(ClientArea* area, int32_t kind, uint16_t subCode, uint16_t operationKey, uint16_t detailKey);

// Sets the runtime's network-error flag through the language function NETERR().
void SetNetErr(bool flag);

}  // namespace kel
