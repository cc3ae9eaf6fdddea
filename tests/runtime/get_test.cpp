/*
 * Tests the GET system on a login box. The LoginScreen fixture draws a framed box, places five
 * text GETs one column after their labels and collects them in the global get list. read() feeds
 * the keys, closes the input and runs readModal over that list, which returns whether any variable
 * changed. Each GET edits its variable through a block: K clears the old value at the first
 * accepted character, S20 shows a scrolling 20-column window, and a hidden GET shows stars. Tests
 * with several cases call TearDown and SetUp to get fresh pipes, variables and GETs.
 */
#include "console_fixture.h"

#include "platform/runtime/console/console_module.h"
#include "platform/runtime/console/get.h"
#include "platform/runtime/console/keyboard.h"
#include "platform/runtime/console/screen.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"

#include <string>
#include <vector>

namespace {

// Keys as single bytes.
const std::string kUp = "\x05", kDown = "\x18", kLeft = "\x13", kRight = "\x04", kHome = "\x01", kEnd = "\x06",
                  kDel = "\x07", kBs = "\x08", kIns = "\x16", kEsc = "\x1b", kEnter = "\r", kTab = "\t", kPgDn = "\x03",
                  kPgUp = "\x12", kCtrlW = "\x17", kCtrlY = "\x19", kCtrlU = "\x15";

// Padded on the right, as PADR() pads.
std::string pad(std::string_view s, size_t n) { return rt::padText(s, n, 'R'); }

// The log-in box: five labelled GETs, each one column after its 14-character label.
class LoginScreen : public PipeConsole {
protected:
    void SetUp() override
    {
        PipeConsole::SetUp();
        // The username is as wide as its 20-position template, the password is wider than its
        // 20-column window, and the port exactly fills its four X positions.
        user = rt::Item::text(pad("guest", 20));
        passwd = rt::Item::text(pad("", 26));
        cs = rt::Item::text(pad("orcl", 100));
        node = rt::Item::text(pad("", 100));
        port = rt::Item::text("19C8");
        // Emptied so that GETs from another test do not take part in this read.
        rt::getList() = rt::Item::array();
        rt::dispBox(6, 20, 18, 60, "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA ", "BG+/B");
        // The template's A takes only a letter and each X takes anything.
        field(8, "Username:     ", user, "oraUser", "@K AXXXXXXXXXXXXXXXXXXX", "BG+/B");
        // B/B has the same foreground and background, so even the stars cannot be seen.
        field(10, "Password:     ", passwd, "oraPasswd", "@KS20", "B/B", true);
        field(12, "Data source:  ", cs, "oraCS", "@KS20", "BG+/B");
        field(14, "Kelvaran IP:  ", node, "oraNodeAddr", "@KS20", "BG+/B");
        field(16, "Kelvaran port:", port, "oraSocket", "@K XXXX", "BG+/B");
    }
    void TearDown() override
    {
        rt::getList() = rt::Item::array();
        PipeConsole::TearDown();
    }
    void field(int row, const char* label, rt::Item& var, const char* name, const char* picture, const char* colour,
               bool hidden = false)
    {
        rt::devPos(row, 24);
        rt::devOut(label, "BG+/B");
        // The label starts at column 24 and is 14 characters long; one column of gap puts every
        // GET at column 39.
        rt::setPos(rt::row(), rt::col() + 1);
        rt::Item get = rt::getNew(rt::row(), rt::col(), rt::varBlock(var), name, picture);
        if (hidden)
            rt::getHideInput(get);
        rt::getColorDisp(get, colour);
        rt::getList().append(get);
    }
    bool read(const std::string& k)
    {
        keys(k);
        // The list is emptied after the read, so a later read or TearDown starts with no GETs.
        bool updated = rt::readModal(rt::getList());
        rt::getList() = rt::Item::array();
        return updated;
    }
    // Column 39 is where every GET begins; 20 is the width of the S20 window.
    std::string shown(int row, int width = 20) { return rt::screenText(row).substr(39, static_cast<size_t>(width)); }

    rt::Item user, passwd, cs, node, port;
};

}  // namespace

TEST_F(LoginScreen, FieldsShowAtColumn39InTheirColours)
{
    EXPECT_EQ(shown(8), pad("guest", 20));
    // Columns 39 to 58 are the window, column 59 is the box's blank fill and column 60 its right
    // side.
    EXPECT_EQ(shown(12, 22), pad("orcl", 21) + "\xBA");  // a window of 20 columns inside the box
    EXPECT_EQ(shown(16, 5), "19C8 ");
    // 0x11 is the password's B/B colour; 0x1B is the username's BG+/B.
    EXPECT_EQ(rt::screenCell(10, 39).attr, 0x11);
    EXPECT_EQ(rt::screenCell(8, 39).attr, 0x1B);
    EXPECT_EQ(rt::screenCell(8, 24).ch, 'U');
    // Drawing the box and the GETs writes nothing to the pipe.
    EXPECT_EQ(output(), "");
}

TEST_F(LoginScreen, TypedValuesLandInTheVariables)
{
    // Enter on an untouched field leaves it unchanged; Enter on the port, the last GET, ends the
    // read.
    EXPECT_TRUE(read("scott" + kEnter + "tiger" + kEnter + kEnter + "10.1.2.3" + kEnter + kEnter));
    EXPECT_EQ(user.asText(), pad("scott", 20));  // K: the old value is cleared by the first character
    EXPECT_EQ(passwd.asText(), pad("tiger", 26));
    EXPECT_EQ(cs.asText(), pad("orcl", 100));
    EXPECT_EQ(node.asText(), pad("10.1.2.3", 100));
    EXPECT_EQ(port.asText(), "19C8");
    EXPECT_EQ(shown(8), pad("scott", 20));
    EXPECT_EQ(shown(14), pad("10.1.2.3", 20));
    for (int c = 39; c < 59; ++c)
        EXPECT_EQ(rt::screenCell(10, c).attr, 0x11) << c;  // the password stays invisible
    // "tiger" shows as five stars.
    EXPECT_EQ(shown(10), pad("*****", 20));
}

// A hidden input shows one '*' for each character up to the last non-blank one, blanks
// inside included, and scrolls like the text; the variable gets the typed text.
TEST_F(LoginScreen, APasswordShowsOneStarACharacter)
{
    passwd = rt::Item::text(pad("pw", 26));
    rt::getList() = rt::Item::array();
    field(10, "Password:     ", passwd, "oraPasswd", "@KS20", "B/B", true);
    // "pw" shows as two stars.
    EXPECT_EQ(shown(10), pad("**", 20));
    const std::string typed = "a b" + std::string(20, 'c');
    // 23 characters and then Esc: the field's edit is dropped and nothing is updated, so the read
    // returns false.
    EXPECT_FALSE(read(typed + kEsc));
    EXPECT_EQ(passwd.asText(), pad("pw", 26));
    EXPECT_EQ(shown(10), pad("**", 20));

    TearDown();
    SetUp();
    // The first Enter skips the username; the second stores the typed password; Esc then ends the
    // read on the data source.
    EXPECT_TRUE(read(kEnter + typed + kEnter + kEsc));
    EXPECT_EQ(passwd.asText(), pad(typed, 26));
    // 23 characters are more than the window holds, so all 20 columns show stars.
    EXPECT_EQ(shown(10), std::string(20, '*'));
    EXPECT_EQ(rt::screenText(10).find('c'), std::string::npos);
}

TEST_F(LoginScreen, EscEndsTheReadKeepingTheFieldsAlreadyLeft)
{
    // Esc drops "tig", but the stored username makes the read report true; "ignored" is left
    // unread.
    EXPECT_TRUE(read("scott" + kEnter + "tig" + kEsc + "ignored"));
    EXPECT_EQ(user.asText(), pad("scott", 20));
    EXPECT_EQ(passwd.asText(), pad("", 26));
    EXPECT_EQ(shown(10), pad("", 20));
}

TEST_F(LoginScreen, EndOfInputEndsTheReadLikeEsc)
{
    // The input ends after "sco", which acts like Esc: nothing is stored and the result is false.
    EXPECT_FALSE(read("sco"));
    EXPECT_EQ(user.asText(), pad("guest", 20));
    EXPECT_EQ(shown(8), pad("guest", 20));
}

TEST_F(LoginScreen, EditingKeysAndTheClearingOfFunctionK)
{
    struct Case {
        std::string keys;
        std::string user;
    };
    const Case cases[] = {
        {kRight + "X", "gXest"},                // a cursor key first: no clearing, then overwrite
        {kEnd + "s", "guests"},                 // End: behind the last non-blank
        {kEnd + kLeft + kLeft + kBs, "gust"},   // Backspace deletes left of the cursor
        {kHome + kDel, "uest"},                 // Del deletes under the cursor
        {kIns + "Xy" + kIns + "z", "Xyzuest"},  // Ins inserts (and clears first), Ins again overwrites
        {"1", "guest"},                         // template A refuses a digit; nothing is cleared
        {"1q2", "q2"},                          // then a letter clears; X takes a digit
        {kLeft + kDown, "guest"},               // down arrow leaves like Enter
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // Enter stores the username and Esc ends the read on the next field.
        read(c.keys + kEnter + kEsc);
        EXPECT_EQ(user.asText(), pad(c.user, 20)) << c.user;
    }
}

TEST_F(LoginScreen, UpGoesBackAndTheLastFieldEndsTheRead)
{
    // Down to the port, back up to the node address, then through to the end.
    EXPECT_TRUE(read(kEnter + kEnter + kEnter + kEnter + kUp + "10.0.0.9" + kEnter + kRight + "7" + kEnter + "never"));
    EXPECT_EQ(node.asText(), pad("10.0.0.9", 100));
    // Right moves to the second position and "7" overwrites the "9"; Enter on the last GET ends
    // the read.
    EXPECT_EQ(port.asText(), "17C8");
    EXPECT_EQ(rt::inkey(0), 'n');  // the read stopped before the remaining keys
}

TEST_F(LoginScreen, StandardKeysOfTheGetSystem)
{
    struct Case {
        const char* what;
        std::string keys;
        std::string user, passwd, port;
        int next;  // the first key the read left unread
    };
    const std::string down4 = kDown + kDown + kDown + kDown;
    const Case cases[] = {
        {"PgDn ends the read, keeping the field", "scott" + kPgDn + "x", "scott", "", "19C8", 'x'},
        {"PgUp ends it too", "scott" + kPgUp + "x", "scott", "", "19C8", 'x'},
        {"Ctrl-W ends it too", kEnter + "tiger" + kCtrlW + "x", "guest", "tiger", "19C8", 'x'},
        {"Tab goes to the next field", kTab + "tiger" + kEsc + "x", "guest", "", "19C8", 'x'},
        {"Down on the last field stays there", down4 + kDown + kRight + "7" + kEnter + "x", "guest", "", "17C8", 'x'},
        {"Tab on the last field stays there", down4 + kTab + kRight + "7" + kEnter + "x", "guest", "", "17C8", 'x'},
        {"Ctrl-Y clears to the end", kRight + kRight + kCtrlY + kEnter + kEsc + "x", "gu", "", "19C8", 'x'},
        {"Ctrl-U undoes the field", kRight + "X" + kCtrlU + kEnter + kEsc + "x", "guest", "", "19C8", 'x'},
        {"Ctrl-U, then K clears no more", kCtrlU + "a" + kEnter + kEsc + "x", "auest", "", "19C8", 'x'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Every key string ends with "x" after the key that ends the read, and the check on next
        // proves it was left unread.
        read(c.keys);
        EXPECT_EQ(user.asText(), pad(c.user, 20));
        EXPECT_EQ(passwd.asText(), pad(c.passwd, 26));
        EXPECT_EQ(port.asText(), c.port);
        EXPECT_EQ(rt::inkey(0), c.next);
    }
}

TEST_F(LoginScreen, UpOnTheFirstFieldStaysThere)
{
    // Up on the first GET does nothing, so the typing still goes to the username, where K clears
    // "guest".
    EXPECT_TRUE(read(kUp + "ann" + kEnter + kEsc));
    EXPECT_EQ(user.asText(), pad("ann", 20));
}

TEST_F(LoginScreen, TypingIntoTheLastPositionLeavesTheField)
{
    // Four characters fill the port; the read ends without Enter.
    EXPECT_TRUE(read(kEnter + kEnter + kEnter + kEnter + "1F90" + "x"));
    // The fourth character fills the last position and leaves the field; since the port is the
    // last GET, the read ends and 'x' stays unread.
    EXPECT_EQ(port.asText(), "1F90");
    EXPECT_EQ(rt::inkey(0), 'x');
}

TEST_F(LoginScreen, AWindowOfTwentyColumnsScrollsWithTheCursor)
{
    std::string typed;
    for (int i = 0; i < 25; ++i)
        typed.push_back(static_cast<char>('a' + i));
    // The 25 letters scroll the 20-column window; Esc drops them, so the read returns false.
    EXPECT_FALSE(read(kEnter + kEnter + typed + kEsc));
    // On leaving by Esc the field shows from its start again, unchanged.
    EXPECT_EQ(cs.asText(), pad("orcl", 100));
    EXPECT_EQ(shown(12, 22), pad("orcl", 21) + "\xBA");

    TearDown();
    SetUp();
    EXPECT_TRUE(read(kEnter + kEnter + typed + kEnter + kEsc));
    EXPECT_EQ(cs.asText(), pad(typed, 100));
    // After Enter the window shows the first 20 letters from the start, then the blank fill at
    // column 59 and the frame.
    EXPECT_EQ(shown(12, 22), typed.substr(0, 20) + " \xBA");
}

TEST_F(LoginScreen, GetsOfOtherTypesAreLeftOut)
{
    rt::Item number = rt::Item::integer(5);
    rt::setPos(20, 0);
    // An integer variable's GET is appended after the port.
    rt::getList().append(rt::getNew(20, 0, rt::varBlock(number), "n", ""));
    // Four Enters reach the port, and "abcd" fills it and ends the read, so the integer GET was
    // never visited.
    EXPECT_TRUE(read(kEnter + kEnter + kEnter + kEnter + "abcd"));
    EXPECT_EQ(number.asLong(), 5);
    EXPECT_EQ(port.asText(), "abcd");
}

TEST_F(PipeConsole, GetByNameIsPlacedAtTheCursorAndReadModalReturnsUpdated)
{
    rt::resetModules();
    // __GET and READMODAL are found by name in the console module.
    rt::registerModule(rt::consoleModule());
    rt::Item var = rt::Item::text("old ");
    rt::setPos(3, 7);
    std::vector<rt::Item> args = {rt::varBlock(var), rt::Item::text("v"), rt::Item::text("@K")};
    // The GET is placed at the cursor, (3,7), and its value is shown there at once.
    rt::Item get = rt::callByName("__GET", args);
    ASSERT_TRUE(rt::isGet(get));
    EXPECT_EQ(rt::screenText(3).substr(7, 4), "old ");
    EXPECT_EQ(rt::screenCell(3, 7).attr, 0x70);  // SET COLOR's unselected colour
    rt::Item list = rt::Item::array();
    list.append(get);
    keys("new\r");
    std::vector<rt::Item> listArg = {list};
    // K cleared "old " at the first typed byte; the stored "new " keeps the variable's length of
    // 4.
    EXPECT_TRUE(rt::callByName("READMODAL", listArg).asLogical());
    EXPECT_EQ(var.asText(), "new ");
    std::vector<rt::Item> none = {rt::Item::integer(1)};
    // Without a block as the first argument, __GET returns NIL.
    EXPECT_TRUE(rt::callByName("__GET", none).isNil());
    rt::resetModules();
}
