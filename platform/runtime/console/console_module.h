// The console's language-level functions, as native functions and as the public
// symbols of the runtime module "console":
//   SCROLL([top], [left], [bottom], [right], [vert], [horiz])  whole screen by default
//   SETPOS(row, col), DEVPOS(row, col)
//   DEVOUT(value, [colour])
//   DISPBOX(top, left, bottom, right, [frame], [colour])  a frame that is no string: single line
//   SAVESCREEN([top], [left], [bottom], [right]) -> image; RESTSCREEN(top, left, bottom, right, image)
//   ROW(), COL(), MAXROW(), MAXCOL()
//   QOUT(values...), QQOUT(values...)  values separated by one blank
//   __WAIT() -> the key as text; INKEY([seconds]) -> key code (no argument: no wait; 0: no limit)
//   __GET(setGetBlock, name, picture) -> a GET at the cursor, displayed
//   READMODAL(getList) -> logical: a variable was assigned
#pragma once

#include "platform/runtime/item.h"
#include "platform/runtime/symbols.h"

#include <string>

namespace rt {

// How DEVOUT (say) and QOUT (print) show a value: character values as they stand,
// numbers in their width, logicals as T/F or .T./.F., dates in SET DATEFORMAT.
std::string displayText(const Item& v, bool print);

void fnScroll();
void fnSetPos();
void fnDevPos();
void fnDevOut();
void fnDispBox();
void fnSaveScreen();
void fnRestScreen();
void fnRow();
void fnCol();
void fnMaxRow();
void fnMaxCol();
void fnQOut();
void fnQQOut();
void fnWait();
void fnInkey();
void fnGet();
void fnReadModal();

const Module& consoleModule();

}  // namespace rt
