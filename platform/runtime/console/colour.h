// Colour strings such as "N/W" or "BG+/B": foreground "/" background, each made of
// the letters N (black), B (blue), G (green), R (red) and W (white) combined
// (BG cyan, RB magenta, GR brown), "+" for the bright foreground and "*" for the
// bright (blinking) background. A cell's attribute byte holds the foreground in
// its low four bits and the background in its high four.
#pragma once

#include <cstdint>
#include <string_view>

namespace rt {

using Attr = uint8_t;

inline constexpr Attr kAttrBright = 0x08;

// The attribute of the first colour of a colour string; fallback when the string is empty or
// cannot be read.
Attr colourAttr(std::string_view spec, Attr fallback);

// The n-th (0-based) comma-separated colour of a spec, "" when there is none.
std::string_view colourAt(std::string_view spec, int n);

// The attribute of SET COLOR's n-th colour: 0 standard, 1 enhanced, 4 unselected.
Attr setColourAttr(int n);

}  // namespace rt
