// Comparison of key expressions: case aside, trailing blanks do not count.
#pragma once

#include <string_view>

namespace kel {

// 0 when equal; else -1 or 1. The shorter text (b when both are as long) is compared
// with the start of the longer one after upper-casing 'a'-'z', as signed bytes; a
// longer text that goes on with anything but blanks compares greater (1).
int CompareKeyText(std::string_view a, std::string_view b);

}  // namespace kel
