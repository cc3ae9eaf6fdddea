/*
 * Keeps the console screen as the cell buffer in ConsoleState and changes it in two ways.
 * Positioned writes (devOut, dispBox, restScreen) put cells at given places and drop what falls
 * outside. qout and qqout write as a stream that wraps at the right edge and scrolls the whole
 * screen up at the bottom. Every public operation that changes the buffer ends with
 * consoleRefresh, so a terminal shows the change; qqout also passes its text to consolePlainWrite.
 */
#include "platform/runtime/console/screen.h"

#include "platform/runtime/console/terminal.h"

#include <algorithm>
#include <cstdlib>

namespace rt {

namespace {

struct Region {
    int top, left, bottom, right;
    bool empty() const { return top > bottom || left > right; }
};

// Clamps each side on its own without ordering them, so a region wholly off screen comes out
// empty: top 30, bottom 40 clips to top 30, bottom 24.
Region clip(int top, int left, int bottom, int right)
{
    return {std::max(top, 0), std::max(left, 0), std::min(bottom, kScreenRows - 1), std::min(right, kScreenCols - 1)};
}

bool onScreen(int r, int c) { return r >= 0 && r < kScreenRows && c >= 0 && c < kScreenCols; }

void put(int r, int c, unsigned char ch, Attr attr)
{
    if (onScreen(r, c))
        consoleState().cells[r][c] = Cell{ch, attr};
}

Attr attrOf(std::string_view colour) { return colourAttr(colour, setColourAttr(0)); }

// Each row is copied onto the one above, so the top row is lost; the bottom row is blanked in the
// standard colour.
void scrollUpOneLine()
{
    auto& cells = consoleState().cells;
    for (int r = 1; r < kScreenRows; ++r)
        cells[r - 1] = cells[r];
    for (Cell& c : cells[kScreenRows - 1])
        c = Cell{' ', setColourAttr(0)};
}

void newLine()
{
    ConsoleState& s = consoleState();
    s.col = 0;
    // Only a row past the last one scrolls, and the cursor then stays on the last row; a cursor
    // above the screen just moves down one row.
    if (++s.row > maxRow()) {
        scrollUpOneLine();
        s.row = maxRow();
    }
}

// Writes text as a stream: wrapping at the right edge, scrolling at the bottom.
void streamOut(std::string_view text)
{
    ConsoleState& s = consoleState();
    Attr attr = setColourAttr(0);
    for (char ch : text) {
        // The wrap comes before the write, so a character put at column 79 leaves col at 80, and
        // the next character opens the new line.
        if (s.col > maxCol())
            newLine();
        // A cursor off the screen is pulled onto the nearest row and a negative column starts at
        // 0, so stream text always lands on screen.
        if (s.row < 0 || s.row > maxRow())
            s.row = std::clamp(s.row, 0, maxRow());
        put(s.row, std::max(s.col, 0), static_cast<unsigned char>(ch), attr);
        s.col = std::max(s.col, 0) + 1;
    }
}

}  // namespace

int maxRow() { return kScreenRows - 1; }
int maxCol() { return kScreenCols - 1; }
int row() { return consoleState().row; }
int col() { return consoleState().col; }

void setPos(int r, int c)
{
    ConsoleState& s = consoleState();
    s.row = r;
    s.col = c;
    consoleRefresh();
}

void devPos(int r, int c) { setPos(r, c); }

void devOut(std::string_view text, std::string_view colour)
{
    ConsoleState& s = consoleState();
    Attr attr = attrOf(colour);
    // Unlike streamOut this never wraps: past column 79 cells are cut off, but col keeps counting.
    for (char ch : text)
        put(s.row, s.col++, static_cast<unsigned char>(ch), attr);
    consoleRefresh();
}

void scroll(int top, int left, int bottom, int right, int vert, int horiz)
{
    Region g = clip(top, left, bottom, right);
    if (g.empty())
        return;
    auto& cells = consoleState().cells;
    const Cell blank{' ', setColourAttr(0)};
    const int height = g.bottom - g.top + 1;
    const int width = g.right - g.left + 1;
    // A shift at least as large as the region blanks all of it; for example, height 5 with vert 5.
    const bool clear = (vert == 0 && horiz == 0) || std::abs(vert) >= height || std::abs(horiz) >= width;
    for (int i = 0; i < height; ++i) {
        // Fill upwards when the contents move down, so that sources are read first.
        int r = vert < 0 ? g.bottom - i : g.top + i;
        for (int j = 0; j < width; ++j) {
            int c = horiz < 0 ? g.right - j : g.left + j;
            // Each cell takes the one vert rows and horiz columns away; with vert 1, row r takes
            // row r+1. A source outside the region gives a blank.
            int sr = r + vert, sc = c + horiz;
            bool inside = sr >= g.top && sr <= g.bottom && sc >= g.left && sc <= g.right;
            cells[r][c] = (!clear && inside) ? cells[sr][sc] : blank;
        }
    }
    consoleRefresh();
}

void clearScreen() { scroll(0, 0, maxRow(), maxCol()); }

void dispBox(int top, int left, int bottom, int right, std::string_view frame, std::string_view colour)
{
    Attr attr = attrOf(colour);
    auto f = [&](size_t i) -> unsigned char { return i < frame.size() ? static_cast<unsigned char>(frame[i]) : ' '; };
    if (top > bottom || left > right)
        return;
    // The ninth character fills the inside only when the frame holds it; any other missing frame
    // character becomes a blank.
    if (frame.size() > 8)
        for (int r = top + 1; r < bottom; ++r)
            for (int c = left + 1; c < right; ++c)
                put(r, c, f(8), attr);
    for (int c = left + 1; c < right; ++c) {
        put(top, c, f(1), attr);
        put(bottom, c, f(5), attr);
    }
    for (int r = top + 1; r < bottom; ++r) {
        put(r, right, f(3), attr);
        put(r, left, f(7), attr);
    }
    // Corners go last, so in a box one row or column wide they cover the sides.
    put(top, left, f(0), attr);
    put(top, right, f(2), attr);
    put(bottom, right, f(4), attr);
    put(bottom, left, f(6), attr);
    ConsoleState& s = consoleState();
    s.row = top + 1;
    s.col = left + 1;
    consoleRefresh();
}

std::string saveScreen(int top, int left, int bottom, int right)
{
    Region g = clip(top, left, bottom, right);
    std::string image;
    if (g.empty())
        return image;
    for (int r = g.top; r <= g.bottom; ++r)
        for (int c = g.left; c <= g.right; ++c) {
            const Cell& cell = consoleState().cells[r][c];
            image.push_back(static_cast<char>(cell.ch));
            image.push_back(static_cast<char>(cell.attr));
        }
    return image;
}

void restScreen(int top, int left, int bottom, int right, std::string_view image)
{
    Region g = clip(top, left, bottom, right);
    if (g.empty())
        return;
    size_t at = 0;
    for (int r = g.top; r <= g.bottom; ++r)
        for (int c = g.left; c <= g.right && at + 1 < image.size(); ++c, at += 2)
            put(r, c, static_cast<unsigned char>(image[at]), static_cast<Attr>(image[at + 1]));
    consoleRefresh();
}

void qout(std::string_view text)
{
    // The buffer and the plain output each get their own line break, before the text.
    newLine();
    consolePlainWrite("\n");
    qqout(text);
}

void qqout(std::string_view text)
{
    streamOut(text);
    consolePlainWrite(text);
    consoleRefresh();
}

// Outside the screen this gives a default Cell: a blank with attribute 0x07.
Cell screenCell(int r, int c) { return onScreen(r, c) ? consoleState().cells[r][c] : Cell{}; }

std::string screenText(int r)
{
    std::string s;
    for (int c = 0; c < kScreenCols; ++c)
        s.push_back(static_cast<char>(screenCell(r, c).ch));
    return s;
}

}  // namespace rt
