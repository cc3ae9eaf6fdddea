/*
 * Compares texts ignoring ASCII letter case, treating b as if it ended with a NUL.
 */
#include "client/text/compare_no_case.h"

namespace kel {

namespace {

signed char UpperAscii(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return static_cast<signed char>(c);
}

}  // namespace

int CompareNoCase(std::string_view a, std::string_view b)
{
    for (size_t i = 0; i < a.size(); ++i) {
        const signed char ca = UpperAscii(a[i]);
        const signed char cb = i < b.size() ? UpperAscii(b[i]) : 0;  // b's terminator
        if (ca != cb)
            return ca > cb ? 1 : -1;
    }
    // When a is a prefix of a longer b the result is -1, as with "ab" against "ABC".
    return a.size() == b.size() ? 0 : -1;
}

}  // namespace kel
