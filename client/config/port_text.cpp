/*
 * Accepts a port text only when each of its characters is a hexadecimal digit; an empty text
 * passes.
 */
#include "client/config/port_text.h"

namespace kel {

bool PortTextIsHex(std::string_view text)
{
    for (char c : text) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!digit) return false;
    }
    return true;
}

}  // namespace kel
