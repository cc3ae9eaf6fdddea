// Comparing two runtime values the way the seek compares a record's key with the key
// searched for.
#pragma once

#include "platform/runtime/item.h"

namespace kel {

// < 0, 0 or > 0. Values of different kinds (numbers of any kind count as one) give -1. A
// text that begins with the whole of b counts as equal to it. Numbers are rounded to
// `decimals` before they are compared; a negative `decimals` compares them unrounded.
int CompareValues(const rt::Item& a, const rt::Item& b, int decimals);

}  // namespace kel
