/*
 * Compares key expressions, ignoring ASCII letter case and trailing blanks on the longer text.
 */
#include "client/text/compare_key_text.h"

namespace kel {

namespace {

signed char UpperAscii(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return static_cast<signed char>(c);
}

}  // namespace

int CompareKeyText(std::string_view a, std::string_view b)
{
    // With equal sizes b is taken as the shorter; "ab" and "AB  " compare equal.
    const std::string_view& shorter = a.size() < b.size() ? a : b;
    const std::string_view& longer = a.size() < b.size() ? b : a;
    for (size_t i = 0; i < shorter.size(); ++i) {
        const signed char ca = UpperAscii(a[i]);
        const signed char cb = UpperAscii(b[i]);
        if (ca != cb)
            return ca > cb ? 1 : -1;
    }
    return longer.find_first_not_of(' ', shorter.size()) == std::string_view::npos ? 0 : 1;
}

}  // namespace kel
