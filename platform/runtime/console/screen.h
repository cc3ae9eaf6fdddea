// The console screen: 25 rows of 80 cells, each a character byte of the current
// code page and a colour attribute, and the cursor. Rows and columns count from 0.
// The cursor may stand outside the screen; what is written there is cut off.
// Every operation changes the buffer; on a terminal it is then drawn.
#pragma once

#include "platform/runtime/console/colour.h"

#include <string>
#include <string_view>

namespace rt {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

struct Cell {
    unsigned char ch = ' ';
    Attr attr = 0x07;
};

int maxRow();
int maxCol();
int row();
int col();

// SETPOS and DEVPOS: the screen is the only output device.
void setPos(int row, int col);
void devPos(int row, int col);

// DEVOUT: text at the cursor in the colour (SET COLOR's standard colour when empty);
// the cursor ends behind it.
void devOut(std::string_view text, std::string_view colour = {});

// SCROLL: moves the region's contents up by vert rows (down when negative) and left
// by horiz columns (right when negative), filling with blanks in the standard
// colour; with both 0 the region is cleared.
void scroll(int top, int left, int bottom, int right, int vert = 0, int horiz = 0);
void clearScreen();

// DISPBOX: frame holds the top-left, top, top-right, right, bottom-right, bottom,
// bottom-left and left characters, and optionally a ninth that fills the inside.
// The cursor ends inside the top-left corner.
void dispBox(int top, int left, int bottom, int right, std::string_view frame, std::string_view colour = {});

// SAVESCREEN and RESTSCREEN: an image holds two bytes per cell, character then
// attribute, row by row. Corners are clipped to the screen; a short image restores
// only the cells it holds.
std::string saveScreen(int top, int left, int bottom, int right);
void restScreen(int top, int left, int bottom, int right, std::string_view image);

// QOUT starts a new line, then writes the text; QQOUT writes it at the cursor. Text
// wraps at the right edge and the screen scrolls up at the bottom. When the output
// is not a terminal the text also goes to it as it stands, lines ending in "\n".
void qout(std::string_view text);
void qqout(std::string_view text);

// What the screen holds (for tests and the terminal): a blank cell outside it.
Cell screenCell(int row, int col);
std::string screenText(int row);

}  // namespace rt
