// Checking a port text before a log-in reads it as hexadecimal digits.
#pragma once

#include <string_view>

namespace kel {

// True when every character is a hexadecimal digit (either case). A text with
// anything else (a blank, "0x", a sign) names no port and must be refused as a
// bad address rather than read as some other port.
bool PortTextIsHex(std::string_view text);

}  // namespace kel
