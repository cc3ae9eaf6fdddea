// The GET system. A GET is an array item of kGetSlots elements: row, column, the
// set-get block of its variable, the variable's name, the picture and the colour
// spec ("unselected[,selected]"; both colours are the same when one is given, SET
// COLOR's unselected and enhanced colours when none is), and the style of a hidden
// input (empty: the text shows). GETs edit character values; a GET whose variable holds
// another type is left out of the read.
//
// Pictures: "@" and function letters, then optionally a blank and a template.
// Function K clears the field when the first key typed into it is not a cursor
// key; S<n> shows the value in a window of n columns that scrolls with the cursor.
// Template A takes only letters, any other template character takes any
// character; with a template the field has the template's length.
//
// Keys in READMODAL: Enter goes to the next GET and leaves the read after the last
// one; typing into the last position of a field does the same, unless SET CONFIRM is
// on: then the field, once full, refuses every further character with a beep until a
// cursor or editing key. Down arrow and Tab go
// to the next GET, up arrow and Shift-Tab to the previous one; neither leaves the read
// (READEXIT off): the last and the first GET stay. PgDn, PgUp and Ctrl-W end the read
// with the changes kept; Esc (and the end of the input) ends it, dropping the changes
// of the current GET. Left, right, Home, End move the cursor, Backspace and Del
// delete, Ctrl-Y clears from the cursor to the end, Ctrl-U undoes the changes to the
// current GET, Ins switches between overwriting and inserting. A variable is assigned
// when its GET is left with changes.
#pragma once

#include "platform/runtime/item.h"

#include <string>
#include <string_view>

namespace rt {

enum GetSlot {
    kGetRow,
    kGetCol,
    kGetBlock,
    kGetName,
    kGetPicture,
    kGetColour,
    kGetStyle,
    kGetSlots
};

// A set-get block for a variable the caller owns and keeps alive while the block
// is used: evaluated without arguments it gives the value, with one it assigns it.
Item varBlock(Item& var);

// A new GET; it is not displayed.
Item getNew(int row, int col, Item setGet, std::string_view name, std::string_view picture,
            std::string_view colour = {});
bool isGet(const Item& item);

// Shows the GET with its unselected colour.
void getDisplay(const Item& get);
// Sets the GET's colour spec and shows it.
void getColorDisp(Item& get, std::string_view colour);
// Hides the GET's text (a password) from its next display on: each character up to the
// last non-blank one shows as `style`, on screen and on the terminal; the value read
// stays the typed text.
void getHideInput(Item& get, char style = '*');

// Edits the GETs of the list in order; true when a variable was assigned.
bool readModal(const Item& getList);

// The public array GETLIST, empty at start.
Item& getList();

}  // namespace rt
