/*
 * Translates single-byte text between code pages through their Unicode tables. Each page maps the
 * bytes 0x80-0xFF to Unicode. A translation table is built for each ordered pair of pages by
 * matching those characters, cached for the program's life, and applied byte by byte. The current
 * page is a pointer into the fixed page list and starts at its first entry.
 */
#include "platform/runtime/codepage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <utility>

namespace rt {

namespace {

#include "platform/runtime/codepage_tables.inc"

const CodePage kPages[] = {
    {"CP437", k437},   {"CP850", k850},          {"CP852", k852},       {"CP1250", k1250},
    {"CP1252", k1252}, {"ISO8859-2", kIso88592}, {"MAZOVIA", kMazovia},
};

const CodePage* current = &kPages[0];

bool sameId(std::string_view a, std::string_view b)
{
    auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    return std::ranges::equal(a, b, {}, upper, upper);
}

using Table = std::array<unsigned char, 256>;

Table buildTable(const CodePage& from, const CodePage& to)
{
    Table t;
    for (int b = 0; b < 256; ++b)
        t[b] = static_cast<unsigned char>(b);
    for (int b = 0; b < 128; ++b) {
        for (int c = 0; c < 128; ++c) {
            // The first byte of the target page with the same Unicode wins. For example, if
            // from.upper[0] equals to.upper[5], byte 0x80 becomes 0x85. A character with no match
            // keeps its byte from the identity fill.
            if (to.upper[c] == from.upper[b]) {
                t[b + 128] = static_cast<unsigned char>(c + 128);
                break;
            }
        }
    }
    return t;
}

const Table& tableFor(const CodePage& from, const CodePage& to)
{
    // Keyed by page addresses, so pages share entries only as the same kPages objects (as
    // findCodePage returns them); each ordered pair's table is built once.
    static std::map<std::pair<const CodePage*, const CodePage*>, Table> cache;
    auto key = std::make_pair(&from, &to);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, buildTable(from, to)).first;
    return it->second;
}

}  // namespace

const CodePage* findCodePage(std::string_view id)
{
    for (const CodePage& p : kPages)
        if (sameId(p.id, id))
            return &p;
    return nullptr;
}

const CodePage& currentCodePage() { return *current; }

const CodePage& setCurrentCodePage(const CodePage& page)
{
    const CodePage& old = *current;
    current = &page;
    return old;
}

void translate(const CodePage& from, const CodePage& to, char* bytes, size_t len)
{
    // For the same page or an empty range no table is built.
    if (&from == &to || len == 0)
        return;
    const Table& t = tableFor(from, to);
    for (size_t i = 0; i < len; ++i)
        bytes[i] = static_cast<char>(t[static_cast<unsigned char>(bytes[i])]);
}

std::string translate(std::string_view text, const CodePage& from, const CodePage& to)
{
    std::string out(text);
    translate(from, to, out.data(), out.size());
    return out;
}

char32_t toUnicode(const CodePage& page, unsigned char byte)
{
    return byte < 128 ? char32_t(byte) : char32_t(page.upper[byte - 128]);
}

int fromUnicode(const CodePage& page, char32_t ch)
{
    if (ch < 128)
        return static_cast<int>(ch);
    // A linear search; the first matching byte is returned.
    for (int c = 0; c < 128; ++c)
        if (page.upper[c] == ch)
            return c + 128;
    return -1;
}

}  // namespace rt
