/*
 * Tests the console runtime through pipes. Colour specs become attribute bytes. QOUT and QQOUT
 * write to both the output pipe and the screen buffer, while positioning, box, save and restore,
 * and scroll operations change only the 80-by-25 buffer. Functions are reached both directly
 * through rt:: and by name through callByName, which finds them only after the ConsoleModule
 * fixture registers the console module. keys() closes the input pipe, so any read past the given
 * bytes sees the end of input. Tests that loop over cases call TearDown and SetUp so that each
 * case gets fresh pipes and a fresh screen.
 */
#include "console_fixture.h"

#include "platform/runtime/console/console_module.h"
#include "platform/runtime/console/keyboard.h"
#include "platform/runtime/console/screen.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"

#include <vector>

namespace {

// Attribute bytes: foreground in the low four bits, background in the high four;
// N 0, B 1, G 2, BG 3, R 4, W 7, "+" adds 8.
constexpr rt::Attr kBlackOnWhite = 0x70;      // "N/W"
// Worked example: B (1) plus G (2) is 3, and the "+" adds 8, giving 0xB in the low nibble; the
// background B puts 1 in the high nibble, so the byte is 0x1B.
constexpr rt::Attr kCyanBrightOnBlue = 0x1B;  // "BG+/B"
constexpr rt::Attr kBlueOnBlue = 0x11;        // "B/B"
constexpr rt::Attr kWhiteOnBlack = 0x07;      // "W/N", SET COLOR's standard colour

// Eight frame bytes in the order top-left, top, top-right, right, bottom-right, bottom,
// bottom-left, left (the expected rows in DispBoxDrawsFrameFillAndColour show this), then a ninth
// byte, a space, that fills the inside.
const std::string kDoubleFrame = "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA ";

// Goes through the same name lookup a program uses, so it finds only functions of modules the
// fixture has registered.
rt::Item call(const char* name, std::vector<rt::Item> args = {}) { return rt::callByName(name, args); }

class ConsoleModule : public PipeConsole {
protected:
    void SetUp() override
    {
        // The base SetUp attaches the console to the pipes first; the module table is then cleared
        // so that only the console functions, and any a test adds, can be found.
        PipeConsole::SetUp();
        rt::resetModules();
        rt::registerModule(rt::consoleModule());
    }
    void TearDown() override
    {
        // Modules are cleared before the pipes close, so no registration carries over into the
        // next test.
        rt::resetModules();
        PipeConsole::TearDown();
    }
};

}  // namespace

TEST(Colour, SpecsGiveAttributeBytes)
{
    struct Case {
        const char* spec;
        rt::Attr attr;
    };
    // Letters match without regard to case. "*" adds 8 to the background, so R/GR* gives 4 in the
    // low nibble and 2+4+8 = 0xE in the high one. Only the first pair of a comma list counts. An
    // empty or unknown spec gives the fallback passed as the second argument.
    const Case cases[] = {{"N/W", kBlackOnWhite},
                          {"BG+/B", kCyanBrightOnBlue},
                          {"B/B", kBlueOnBlue},
                          {"W/N", kWhiteOnBlack},
                          {"gb+/b", kCyanBrightOnBlue},
                          {"R/GR*", 0xE4},
                          {"W+/N,N/W", 0x0F},
                          {"", 0x42},
                          {"Q/N", 0x42}};
    for (const Case& c : cases)
        EXPECT_EQ(rt::colourAttr(c.spec, 0x42), c.attr) << c.spec;
}

TEST_F(ConsoleModule, QoutStartsALineQqoutContinuesIt)
{
    // QOUT starts a new line before it writes, so the output begins with "\n" and the text lands
    // on row 1.
    call("QOUT", {rt::Item::text("Connected to Kelvaran server")});
    // Arguments are separated by one space, and an integer is shown 10 wide, so this writes "a", a
    // space, eight blanks, "12", a space and ".T.".
    call("QQOUT", {rt::Item::text("a"), rt::Item::integer(12), rt::Item::logical(true)});
    // With no arguments QOUT writes only the newline.
    call("QOUT", {});
    // Width 3 with 2 decimals is 3+1+2 = 6 characters: "  3.50".
    call("QOUT", {rt::Item::number(3.5, 3, 2), rt::Item::logical(false)});
    EXPECT_EQ(output(), "\nConnected to Kelvaran server"
                        "a         12 .T."
                        "\n"
                        "\n  3.50 .F.");
    EXPECT_EQ(rt::screenText(1).substr(0, 32), "Connected to Kelvaran servera   ");
    // The three QOUT calls moved the cursor from row 0 to row 3; the last line, "  3.50 .F.", is
    // ten characters long, which leaves the column at 10.
    EXPECT_EQ(rt::row(), 3);
    EXPECT_EQ(rt::col(), 10);
}

// A double's width counts the digits before its point, as the drivers give the value of
// a N(10,2) field the width 7: STR and ? show it 10 wide, with every value the field holds.
TEST_F(ConsoleModule, DoublesShowTheirDigitsThePointAndTheDecimals)
{
    // STR belongs to the standard module, which is registered beside the console one.
    rt::registerModule(rt::stdModule());
    struct Case {
        rt::Item value;
        const char* shown;
    } cases[] = {
        {rt::Item::number(1234567.89, 7, 2), "1234567.89"},
        {rt::Item::number(-123456.78, 7, 2), "-123456.78"},
        {rt::Item::number(0.5, 7, 2), "      0.50"},
        {rt::Item::number(12345678.9, 7, 2), "**********"},  // more than the field holds
        {rt::Item::number(42.0, 5, 0), "   42"},
        {rt::Item::number(1.5, 0, 1), "         1.5"},  // an expression's value: ten digits before the point
        {rt::Item::integer(12), "        12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // STR and displayText must agree on every case; the 1.5 with width 0 takes ten places
        // before the point, so it is 10+1+1 = 12 characters.
        EXPECT_EQ(call("STR", {c.value}).asText(), c.shown);
        EXPECT_EQ(rt::displayText(c.value, true), c.shown);
    }
    // With length 8 and one decimal the value needs nine characters ("1234567.9"), so it becomes
    // eight stars.
    EXPECT_EQ(call("STR", {rt::Item::number(1234567.89, 7, 2), rt::Item::integer(8), rt::Item::integer(1)}).asText(),
              "********");
    call("QOUT", {rt::Item::number(1234567.89, 7, 2)});
    EXPECT_EQ(output(), "\n1234567.89");
}

TEST_F(ConsoleModule, QoutScrollsTheScreenAtTheBottom)
{
    for (int i = 0; i < 30; ++i)
        rt::qout("line " + std::to_string(i));
    EXPECT_EQ(rt::screenText(24).substr(0, 8), "line 29 ");
    EXPECT_EQ(rt::screenText(0).substr(0, 8), "line 5  ");
    EXPECT_EQ(rt::row(), 24);
}

TEST_F(ConsoleModule, ScreenOperationsChangeOnlyTheBuffer)
{
    // Without arguments SCROLL clears the whole screen.
    call("SCROLL");
    call("SETPOS", {rt::Item::integer(0), rt::Item::integer(0)});
    call("DEVPOS", {rt::Item::integer(24), rt::Item::integer(0)});
    std::string banner = "       KELVARAN CLIENT ver. 4.3.3.1";
    banner.resize(80, ' ');
    call("DEVOUT", {rt::Item::text(banner), rt::Item::text("N/W")});
    // Positioning and DEVOUT never reach the output pipe.
    EXPECT_EQ(output(), "");
    EXPECT_EQ(rt::screenText(24), banner);
    for (int c = 0; c < 80; ++c)
        EXPECT_EQ(rt::screenCell(24, c).attr, kBlackOnWhite) << c;
    // The row above keeps the standard colour.
    EXPECT_EQ(rt::screenCell(23, 0).attr, kWhiteOnBlack);
    EXPECT_EQ(call("ROW").asLong(), 24);
    // After 80 characters the column is one past MAXCOL; it is neither wrapped nor clamped.
    EXPECT_EQ(call("COL").asLong(), 80);
    EXPECT_EQ(call("MAXROW").asLong(), 24);
    EXPECT_EQ(call("MAXCOL").asLong(), 79);
}

TEST_F(ConsoleModule, DispBoxDrawsFrameFillAndColour)
{
    call("DEVPOS", {rt::Item::integer(10), rt::Item::integer(30)});
    call("DEVOUT", {rt::Item::text("under the box")});
    // Rows 6 to 18 and columns 20 to 60 give a box 41 columns wide with 39 inside the corners; the
    // fill overwrites the text written at row 10.
    call("DISPBOX", {rt::Item::integer(6), rt::Item::integer(20), rt::Item::integer(18), rt::Item::integer(60),
                     rt::Item::text(kDoubleFrame), rt::Item::text("BG+/B")});
    std::string top = "\xC9" + std::string(39, '\xCD') + "\xBB";
    std::string middle = "\xBA" + std::string(39, ' ') + "\xBA";
    std::string bottom = "\xC8" + std::string(39, '\xCD') + "\xBC";
    EXPECT_EQ(rt::screenText(6).substr(20, 41), top);
    for (int r = 7; r <= 17; ++r)
        EXPECT_EQ(rt::screenText(r).substr(20, 41), middle) << r;
    EXPECT_EQ(rt::screenText(18).substr(20, 41), bottom);
    for (int r = 6; r <= 18; ++r)
        for (int c = 20; c <= 60; ++c)
            EXPECT_EQ(rt::screenCell(r, c).attr, kCyanBrightOnBlue) << r << "," << c;
    // Cells just outside the box keep the standard colour.
    EXPECT_EQ(rt::screenCell(5, 20).attr, kWhiteOnBlack);
    EXPECT_EQ(rt::screenCell(6, 61).attr, kWhiteOnBlack);
    // DispBox leaves the cursor one row and one column inside the top-left corner.
    EXPECT_EQ(rt::row(), 7);
    EXPECT_EQ(rt::col(), 21);

    // Eight characters draw the frame only.
    rt::clearScreen();
    rt::devPos(2, 2);
    rt::devOut("x");
    // Without the ninth byte the inside is not filled, so the 'x' at (2,2) and its colour survive.
    rt::dispBox(1, 1, 3, 3, kDoubleFrame.substr(0, 8), "N/W");
    EXPECT_EQ(rt::screenText(2).substr(1, 3), "\xBAx\xBA");
    EXPECT_EQ(rt::screenCell(2, 2).attr, kWhiteOnBlack);
}

TEST_F(ConsoleModule, SaveAndRestoreScreen)
{
    rt::devPos(0, 0);
    rt::devOut("ab", "N/W");
    // The image holds two bytes per cell, character then attribute, row by row: 25 × 80 × 2 = 4000
    // bytes, and row r starts at byte r × 160.
    rt::Item image = call("SAVESCREEN", {rt::Item::integer(0), rt::Item::integer(0), call("MAXROW"), call("MAXCOL")});
    ASSERT_EQ(image.len(), 2u * 25 * 80);
    EXPECT_EQ(image.asText().substr(0, 6), std::string("a\x70"
                                                       "b\x70"
                                                       " \x07"));

    rt::dispBox(6, 20, 18, 60, kDoubleFrame, "BG+/B");
    // Restoring the saved image undoes the box drawn after the save; the loop below checks this
    // row by row.
    call("RESTSCREEN",
         {rt::Item::integer(0), rt::Item::integer(0), rt::Item::integer(24), rt::Item::integer(79), image});
    for (int r = 0; r < 25; ++r)
        EXPECT_EQ(rt::saveScreen(r, 0, r, 79), image.asText().substr(r * 160, 160)) << r;

    // A part of the screen; an image shorter than the region restores only its own cells.
    std::string part = rt::saveScreen(0, 0, 0, 1);
    EXPECT_EQ(part, std::string("a\x70"
                                "b\x70"));
    // Three bytes hold one whole cell; the odd byte is left over, so (5,6) keeps its blank.
    rt::restScreen(5, 5, 6, 6, std::string("X\x11Y"));
    EXPECT_EQ(rt::screenCell(5, 5).ch, 'X');
    EXPECT_EQ(rt::screenCell(5, 5).attr, kBlueOnBlue);
    EXPECT_EQ(rt::screenCell(5, 6).ch, ' ');
    // Corners beyond the screen are clipped.
    EXPECT_EQ(rt::saveScreen(24, 78, 30, 90).size(), 4u);
}

TEST_F(ConsoleModule, ScrollMovesTheRegion)
{
    for (int r = 0; r < 5; ++r) {
        rt::devPos(r, 0);
        rt::devOut(std::string(1, static_cast<char>('a' + r)) + "bcd");
    }
    // The arguments are top, left, bottom, right, rows and columns. After moving up two, row 0
    // holds what row 2 held, and the vacated rows are blanked.
    rt::scroll(0, 0, 4, 3, 2, 0);  // up by two rows
    EXPECT_EQ(rt::screenText(0).substr(0, 4), "cbcd");
    EXPECT_EQ(rt::screenText(2).substr(0, 4), "ebcd");
    EXPECT_EQ(rt::screenText(3).substr(0, 4), "    ");
    rt::scroll(0, 0, 4, 3, -1, 0);  // down by one
    EXPECT_EQ(rt::screenText(0).substr(0, 4), "    ");
    EXPECT_EQ(rt::screenText(1).substr(0, 4), "cbcd");
    rt::scroll(1, 0, 1, 3, 0, 1);  // left by one
    EXPECT_EQ(rt::screenText(1).substr(0, 4), "bcd ");
    rt::scroll(1, 0, 1, 3, 0, -2);  // right by two
    EXPECT_EQ(rt::screenText(1).substr(0, 4), "  bc");
    // Without counts the region is cleared.
    rt::scroll(0, 0, 4, 3);
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(rt::screenText(r).substr(0, 4), "    ");
}

TEST_F(ConsoleModule, DevOutCutsTextAtTheEdgeAndShowsValues)
{
    rt::devPos(3, 77);
    // Only columns 77 to 79 take text and nothing wraps to row 4, yet the column still advances by
    // all six characters, to 83.
    rt::devOut("abcdef");
    EXPECT_EQ(rt::screenText(3).substr(77), "abc");
    EXPECT_EQ(rt::screenText(4).substr(0, 3), "   ");
    EXPECT_EQ(rt::col(), 83);
    // A row above the screen takes no text at all.
    rt::setPos(-1, 5);
    rt::devOut("hidden");
    for (int r = 0; r < 25; ++r)
        EXPECT_EQ(rt::screenText(r).find("hidden"), std::string::npos);

    // With false as the second argument a logical gives T alone.
    EXPECT_EQ(rt::displayText(rt::Item::logical(true), false), "T");
    EXPECT_EQ(rt::displayText(rt::Item::integer(7), false), "         7");
    // Width 3 with one decimal makes 5 characters; 12345 already needs five places before the
    // point, so all five become stars.
    EXPECT_EQ(rt::displayText(rt::Item::number(12345.678, 3, 1), true), "*****");
    // A date shows as month, day and two-digit year; date 0 is the empty date, with blanks around
    // the slashes.
    EXPECT_EQ(rt::displayText(rt::Item::dateText("20261214"), true), "12/14/26");
    EXPECT_EQ(rt::displayText(rt::Item::date(0), true), "  /  /  ");
}

TEST_F(ConsoleModule, WaitShowsThePromptAndEchoesPrintableKeys)
{
    struct Case {
        std::string input;
        std::string key;
        std::string out;
    };
    // Printable bytes, including the high byte, are echoed after the prompt. Enter is not echoed,
    // and a line feed comes back as a carriage return. Empty input gives empty text.
    const Case cases[] = {
        {"x", "x", "\nPress any key to continue...x"},  {"\r", "\r", "\nPress any key to continue..."},
        {"\n", "\r", "\nPress any key to continue..."}, {"\xE9", "\xE9", "\nPress any key to continue...\xE9"},
        {"", "", "\nPress any key to continue..."},
    };
    for (const Case& c : cases) {
        // Each case needs fresh pipes because keys() closes the input.
        TearDown();
        SetUp();
        keys(c.input);
        EXPECT_EQ(call("__WAIT").asText(), c.key);
        EXPECT_EQ(output(), c.out);
        // Only the empty input leaves the console reporting the end of input.
        EXPECT_TRUE(c.input.empty() ? rt::inputEnded() : !rt::inputEnded());
    }
}

TEST_F(ConsoleModule, InkeyReadsOneByteAsAKey)
{
    // One byte is taken per call, in order; Escape and line feed come back as kKeyEsc and
    // kKeyEnter.
    keys("a\x1b\n");
    EXPECT_EQ(call("INKEY", {rt::Item::integer(0)}).asLong(), 'a');
    EXPECT_EQ(call("INKEY").asLong(), rt::kKeyEsc);
    EXPECT_EQ(rt::inkey(rt::kWaitForever), rt::kKeyEnter);
    // After the last byte a read gives 0 and marks the input as ended.
    EXPECT_EQ(rt::inkey(rt::kWaitForever), 0);
    EXPECT_TRUE(rt::inputEnded());
}

TEST_F(ConsoleModule, InkeyWithoutWaitingGivesZero)
{
    // Nothing is written and the write end stays open, so INKEY without a wait returns 0 at once
    // and the input does not count as ended.
    EXPECT_EQ(call("INKEY").asLong(), 0);
    EXPECT_FALSE(rt::inputEnded());
}
