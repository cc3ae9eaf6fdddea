/*
 * Cuts a file path into the names that table requests carry: table and owner, a bag name, two path
 * qualifiers and a default alias. Name components end at '\', '/' or ':', though the qualifiers
 * look only at slashes. Extensions are matched without regard to case.
 */
#include "client/tables/table_names.h"

#include "client/session/session_state.h"
#include "client/text/compare_no_case.h"

namespace kel {

namespace {

constexpr size_t npos = std::string_view::npos;

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }
bool IsSlash(char c) { return c == '\\' || c == '/'; }

// The last separator at or before `end` (exclusive), or npos.
size_t LastSeparator(std::string_view s, size_t end)
{
    for (size_t i = end; i-- > 0;)
        if (IsSeparator(s[i]))
            return i;
    return npos;
}

std::string_view UpToBlank(std::string_view s) { return s.substr(0, s.find(' ')); }

std::string Cut(std::string_view s, size_t limit) { return std::string(s.substr(0, limit)); }

bool EqualsNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

// The name part of the last component: ended before a '.' whose rest of the
// path is one of the extensions, and before its first blank.
std::string_view NamePart(std::string_view spec, std::string_view ext1, std::string_view ext2)
{
    // "C:\DATA\CUST.DBF" with ".DBF" gives "CUST"; an extension not listed stays on the name.
    const size_t sep = LastSeparator(spec, spec.size());
    const size_t start = sep == npos ? 0 : sep + 1;
    std::string_view name = spec.substr(start);
    const size_t dot = name.rfind('.');
    if (dot != npos) {
        std::string_view rest = spec.substr(start + dot);
        if (EqualsNoCase(rest, ext1) || (!ext2.empty() && EqualsNoCase(rest, ext2)))
            name = name.substr(0, dot);
    }
    return UpToBlank(name);
}

// The component that ends before position `end`, back to the previous separator.
std::string_view ComponentBefore(std::string_view spec, size_t end, size_t* start)
{
    const size_t sep = LastSeparator(spec, end);
    *start = sep == npos ? 0 : sep + 1;
    // The component is empty when two separators stand together.
    return UpToBlank(spec.substr(*start, end - *start));
}

// The last '\' or '/' before `end` (exclusive) that stands after the first character.
size_t SlashBefore(std::string_view s, size_t end)
{
    for (size_t i = end; i-- > 1;)
        if (IsSlash(s[i]))
            return i;
    return npos;
}

}  // namespace

OwnerTable SplitOwnerTable(std::string_view spec)
{
    OwnerTable r;
    if (spec.empty())
        return r;
    const std::string ext(Session().defaultTableExt.data());
    std::string_view name = NamePart(spec, ext, {});
    if (name.empty())
        return r;
    r.table = Cut(name, kNameMax);
    const size_t sep = LastSeparator(spec, spec.size());
    // An owner needs a separator at index 2 or later: "C:T" has none, and "C:\T" finds an empty
    // component between ':' and '\'.
    if (sep != npos && sep >= 2) {
        size_t start = 0;
        r.owner = Cut(ComponentBefore(spec, sep, &start), kNameMax);
    }
    return r;
}

std::string NormaliseBagName(std::string_view spec, std::string_view defaultExt)
{
    if (spec.empty())
        return {};
    // Under the .CDX default an .IDX extension is dropped too.
    const std::string_view idx = EqualsNoCase(defaultExt, ".CDX") ? ".IDX" : "";
    return Cut(NamePart(spec, defaultExt, idx), kBagNameMax);
}

std::string PathQualifiers(std::string_view spec)
{
    std::string q1, q2;
    // A slash in the last place is skipped, and one at index 0 never counts.
    const size_t last = spec.empty() ? npos : SlashBefore(spec, spec.size() - 1);
    const size_t second = last == npos ? npos : SlashBefore(spec, last);
    if (second != npos) {
        size_t start = 0;
        // For "A/B/OWN/TAB" the first qualifier is "B" and the second is "A", giving B, NUL, A,
        // NUL; an empty path gives two NULs.
        q1 = Cut(ComponentBefore(spec, second, &start), kNameMax);
        if (!q1.empty() && start >= 2 && IsSeparator(spec[start - 1])) {
            size_t before = 0;
            q2 = Cut(ComponentBefore(spec, start - 1, &before), kNameMax);
        }
        // A second qualifier without a first is dropped.
        if (q1.empty())
            q2.clear();
    }
    const auto& st = Session();
    if (st.dropFirstQualifier)
        q1.clear();
    if (st.dropSecondQualifier)
        q2.clear();
    std::string out = q1;
    out.push_back('\0');
    out += q2;
    out.push_back('\0');
    return out;
}

std::string AliasBaseName(std::string_view spec)
{
    // The separators are tried in turn, not by position, so any '/' wins over a later '\'.
    size_t cut = spec.rfind('/');
    if (cut == npos)
        cut = spec.rfind('\\');
    if (cut == npos)
        cut = spec.rfind(':');
    std::string_view name = cut == npos ? spec : spec.substr(cut + 1);
    // Stops at the first dot, so "A.B.C" gives "A".
    return Cut(name.substr(0, name.find('.')), kNameMax);
}

}  // namespace kel
