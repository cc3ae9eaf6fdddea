// Small conversions of column values: the four date bytes of the wire and the
// memo text a column holds.
#pragma once

#include <cstdint>

namespace kel {

struct ColumnSlot;

// Date bytes (century + 100, year + 100, month, day) to the text YYYYMMDD and a NUL.
void DateTextFromWire(const uint8_t* bytes, char* text);
// The text YYYYMMDD to the four date bytes.
void DateTextToWire(const char* text, uint8_t* bytes);
// Frees the memo text a column holds (flag OwnsMemo) and clears the flag.
void FreeMemoText(ColumnSlot& col);

}  // namespace kel
