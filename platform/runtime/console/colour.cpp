/*
 * Turns colour strings into attribute bytes. colourAt picks one comma-separated entry, colourSide
 * reads each side of its slash into colour bits, and colourAttr puts the background in the high
 * nibble. setColourAttr applies this to the entries of SET COLOR.
 */
#include "platform/runtime/console/colour.h"

#include "platform/runtime/set.h"

#include <cctype>
#include <optional>

namespace rt {

namespace {

// One side of a pair: the colour bits, plus 8 for "+" or "*".
std::optional<int> colourSide(std::string_view s)
{
    int bits = 0;
    bool any = false;
    for (char raw : s) {
        switch (std::toupper(static_cast<unsigned char>(raw))) {
        case 'N': any = true; break;
        case 'B':
            bits |= 1;
            any = true;
            break;
        case 'G':
            bits |= 2;
            any = true;
            break;
        case 'R':
            bits |= 4;
            any = true;
            break;
        case 'W':
            bits |= 7;
            any = true;
            break;
        case '+':
        case '*': bits |= kAttrBright; break;
        case ' ': break;
        default: return std::nullopt;
        }
    }
    // Only an empty side, or one of blanks alone, fails. "N" is black (0), and "+" alone gives
    // bright black (8).
    if (!any && bits == 0)
        return std::nullopt;
    return bits;
}

}  // namespace

std::string_view colourAt(std::string_view spec, int n)
{
    for (int i = 0; i < n; ++i) {
        size_t comma = spec.find(',');
        if (comma == std::string_view::npos)
            return {};
        spec.remove_prefix(comma + 1);
    }
    return spec.substr(0, spec.find(','));
}

Attr colourAttr(std::string_view spec, Attr fallback)
{
    std::string_view pair = colourAt(spec, 0);
    size_t slash = pair.find('/');
    std::optional<int> fg = colourSide(pair.substr(0, slash));
    // No slash means a black background, so "W+" gives 0x0F.
    std::optional<int> bg =
        slash == std::string_view::npos ? std::optional<int>(0) : colourSide(pair.substr(slash + 1));
    if (!fg || !bg)
        return fallback;
    // Example: "BG+/B" gives fg 11 and bg 1, so the attribute is 0x1B.
    return static_cast<Attr>((*bg << 4) | *fg);
}

Attr setColourAttr(int n)
{
    std::string spec = getSet(Set::Color).asText();
    // The fallback is 0x07 for the standard colour and 0x70 for any other entry.
    return colourAttr(colourAt(spec, n), n == 0 ? 0x07 : 0x70);
}

}  // namespace rt
