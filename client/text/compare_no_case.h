// Comparison of names without regard to the case of ASCII letters.
#pragma once

#include <string_view>

namespace kel {

// -1, 0 or 1. Letters 'a'-'z' are upper-cased and characters compare as signed
// bytes; a text that begins the other one compares less.
int CompareNoCase(std::string_view a, std::string_view b);

}  // namespace kel
