// The memo text a column holds.
#pragma once

#include <cstdint>

namespace kel {

struct ColumnSlot;

// Frees the memo text a column holds (flag OwnsMemo) and clears the flag.
void FreeMemoText(ColumnSlot& col);

}  // namespace kel
