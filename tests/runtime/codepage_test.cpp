#include "platform/runtime/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The 18 Polish letters (S acute, Z acute, s acute, z acute, L stroke, A ogonek,
// Z dot, l stroke, a ogonek, z dot, C acute, E ogonek, N acute, O acute, c acute,
// e ogonek, n acute, o acute) at their places in each page.
struct LetterRow {
    const char* id;
    std::string bytes;
};

const std::vector<LetterRow>& letterRows()
{
    static const std::vector<LetterRow> rows = {
        {"MAZOVIA", "\x98\xA0\x9E\xA6\x9C\x8F\xA1\x92\x86\xA7\x95\x90\xA5\xA3\x8D\x91\xA4\xA2"},
        {"CP1250", "\x8C\x8F\x9C\x9F\xA3\xA5\xAF\xB3\xB9\xBF\xC6\xCA\xD1\xD3\xE6\xEA\xF1\xF3"},
        {"ISO8859-2", "\xA6\xAC\xB6\xBC\xA3\xA1\xAF\xB3\xB1\xBF\xC6\xCA\xD1\xD3\xE6\xEA\xF1\xF3"},
        {"CP852", "\x97\x8D\x98\xAB\x9D\xA4\xBD\x88\xA5\xBE\x8F\xA8\xE3\xE0\x86\xA9\xE4\xA2"},
    };
    return rows;
}

const rt::CodePage& page(const char* id)
{
    const rt::CodePage* p = rt::findCodePage(id);
    EXPECT_NE(p, nullptr) << id;
    return p ? *p : rt::currentCodePage();
}

}  // namespace

TEST(CodePage, FoundByIdentifierWithoutRegardToCase)
{
    for (const char* id : {"CP437", "cp850", "Cp852", "CP1250", "cp1252", "iso8859-2", "Mazovia"})
        EXPECT_NE(rt::findCodePage(id), nullptr) << id;
    EXPECT_EQ(rt::findCodePage("CP999"), nullptr);
    EXPECT_EQ(rt::findCodePage(""), nullptr);
    EXPECT_STREQ(rt::currentCodePage().id, "CP437");
}

TEST(CodePage, CurrentPageCanBeChanged)
{
    const rt::CodePage& old = rt::setCurrentCodePage(page("CP852"));
    EXPECT_STREQ(old.id, "CP437");
    EXPECT_STREQ(rt::currentCodePage().id, "CP852");
    rt::setCurrentCodePage(old);
}

TEST(CodePage, PolishLettersMoveToTheirPlaceInEveryOtherPage)
{
    for (const LetterRow& from : letterRows())
        for (const LetterRow& to : letterRows())
            EXPECT_EQ(rt::translate(from.bytes, page(from.id), page(to.id)), to.bytes) << from.id << " -> " << to.id;
}

TEST(CodePage, KnownCharactersOfTheWesternPages)
{
    struct Case {
        const char* from;
        const char* to;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"CP437", "CP1252", "caf\x82 \x9A", "caf\xE9 \xDC"},  // e acute, U umlaut
        {"CP850", "CP1252", "\x82\xD5\x9D", "\xE9\xD5\xD8"},  // e acute; dotless i has no place: kept; O stroke
        {"CP1252", "CP850", "\xE9\xD8", "\x82\x9D"},
        {"CP1252", "CP437", "\x80", "\x80"},             // the euro sign has no place in 437: kept
        {"CP852", "ISO8859-2", "\xB5\xD2", "\xC1\xCF"},  // A acute, D caron
    };
    for (const Case& c : cases)
        EXPECT_EQ(rt::translate(c.in, page(c.from), page(c.to)), c.out) << c.from << c.to;
    EXPECT_EQ(rt::toUnicode(page("CP437"), 0xC9), U'\u2554');
    EXPECT_EQ(rt::toUnicode(page("CP1252"), 0x80), U'\u20AC');
    EXPECT_EQ(rt::toUnicode(page("CP850"), 0x41), U'A');
    EXPECT_EQ(rt::fromUnicode(page("CP437"), U'\u2554'), 0xC9);
    EXPECT_EQ(rt::fromUnicode(page("CP1250"), U'\u0105'), 0xB9);  // a ogonek
    EXPECT_EQ(rt::fromUnicode(page("CP437"), U'\u20AC'), -1);
    EXPECT_EQ(rt::fromUnicode(page("CP437"), U'z'), 'z');
}

TEST(CodePage, EveryCharacterBothPagesHoldComesBackUnchanged)
{
    const char* ids[] = {"CP437", "CP850", "CP852", "CP1250", "CP1252", "ISO8859-2", "MAZOVIA"};
    for (const char* a : ids) {
        for (const char* b : ids) {
            int kept = 0;
            for (int v = 0; v < 256; ++v) {
                std::string one(1, static_cast<char>(v));
                std::string there = rt::translate(one, page(a), page(b));
                if (rt::toUnicode(page(b), static_cast<unsigned char>(there[0])) !=
                    rt::toUnicode(page(a), static_cast<unsigned char>(v)))
                    continue;  // no place in the other page
                ++kept;
                EXPECT_EQ(rt::translate(there, page(b), page(a)), one) << a << "->" << b << " byte " << v;
            }
            EXPECT_GE(kept, 128) << a << "->" << b;
        }
    }
}

TEST(CodePage, TranslationInPlaceTouchesOnlyTheGivenBytes)
{
    char text[] = "\x86\x86";
    rt::translate(page("MAZOVIA"), page("CP1250"), text, 1);
    EXPECT_EQ(std::string(text), "\xB9\x86");
    rt::translate(page("MAZOVIA"), page("CP1250"), text, 0);
    EXPECT_EQ(std::string(text), "\xB9\x86");
}
