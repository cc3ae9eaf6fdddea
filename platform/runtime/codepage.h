// Code pages: single-byte character sets known by an identifier. The bytes below
// 0x80 are ASCII in every page. Translating text from one page to another moves
// each character to its place in the other page; a byte whose character the other
// page lacks stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rt {

struct CodePage {
    const char* id;         // "CP437", "CP850", "CP852", "CP1250", "CP1252", "ISO8859-2", "MAZOVIA"
    const char16_t* upper;  // Unicode of the bytes 0x80-0xFF
};

// nullptr when no page has the identifier; the case of letters does not matter.
const CodePage* findCodePage(std::string_view id);

// The program's current code page; CP437 at start.
const CodePage& currentCodePage();
// Makes a page current and returns the one it replaces.
const CodePage& setCurrentCodePage(const CodePage& page);

// Translates len bytes in place.
void translate(const CodePage& from, const CodePage& to, char* bytes, size_t len);
std::string translate(std::string_view text, const CodePage& from, const CodePage& to);

// The Unicode character of a byte of the page, and the byte of a character (-1
// when the page lacks it).
char32_t toUnicode(const CodePage& page, unsigned char byte);
int fromUnicode(const CodePage& page, char32_t ch);

}  // namespace rt
