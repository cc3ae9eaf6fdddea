/*
 * Implements GET objects and the READ loop over them. A GET is a fixed-size array of slots made by
 * getNew. fieldOf turns one into a Field holding an edit buffer sized by the picture template, its
 * colours and its hide style. readModal builds Fields for the usable GETs and draws them all, then
 * runs edit on one at a time. edit handles keys until an exit key. readModal then writes any
 * changed buffer back through the GET's block and moves on according to the kind of exit. draw
 * shows a field's visible window and places the cursor.
 */
#include "platform/runtime/console/get.h"

#include "platform/runtime/console/keyboard.h"
#include "platform/runtime/console/screen.h"
#include "platform/runtime/console/terminal.h"
#include "platform/runtime/set.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace rt {

namespace {

struct Picture {
    bool clearOnType = false;
    int window = 0;  // 0: the whole field shows
    std::string tmpl;
};

Picture parsePicture(std::string_view pic)
{
    Picture p;
    if (pic.empty() || pic[0] != '@') {
        p.tmpl = pic;
        return p;
    }
    // Example: picture "@KS5 XXXX" gives the functions "KS5" and the template "XXXX". Without a
    // blank, the whole rest is functions and there is no template.
    size_t blank = pic.find(' ');
    std::string_view functions = pic.substr(1, blank == std::string_view::npos ? std::string_view::npos : blank - 1);
    if (blank != std::string_view::npos)
        p.tmpl = pic.substr(blank + 1);
    for (size_t i = 0; i < functions.size(); ++i) {
        char f = static_cast<char>(std::toupper(static_cast<unsigned char>(functions[i])));
        if (f == 'K')
            p.clearOnType = true;
        if (f == 'S') {
            int n = 0;
            // Digits after S are read until a non-digit or until the value reaches 10000, so
            // "@S12" gives a window of 12.
            while (i + 1 < functions.size() && std::isdigit(static_cast<unsigned char>(functions[i + 1])) && n < 10000)
                n = n * 10 + (functions[++i] - '0');
            p.window = n;
        }
    }
    return p;
}

enum class Exit {
    Next,      // Enter, or typed through: after the last GET the read ends
    Down,      // down arrow, Tab: the last GET stays (READEXIT off)
    Previous,  // up arrow, Shift-Tab: the first GET stays
    Write,     // PgDn, PgUp, Ctrl-W: the read ends with the changes kept
    Escape     // the read ends, the current GET's changes dropped
};

struct Field {
    int row = 0, col = 0;
    Item block;
    Picture pic;
    std::string buffer, original;
    std::string unselected, selected;
    char style = 0;  // not 0: the text shows as this character
    int pos = 0, offset = 0;
    bool full = false;  // the last position typed under SET CONFIRM ON: no further key

    int length() const { return static_cast<int>(buffer.size()); }
    // Example: window 5 on a 20-character buffer shows 5 columns; window 0, or one larger than the
    // buffer, shows all of it.
    int width() const { return pic.window > 0 ? std::min(pic.window, length()) : length(); }
};

std::string colourSpec(const Item& get, int n)
{
    std::string spec = get.elements()[kGetColour].asText();
    // With no colour of its own, the unselected colour is SET COLOR's entry 4 and the selected
    // colour its entry 1. A missing n-th entry falls back to the first.
    if (spec.empty())
        return std::string(colourAt(getSet(Set::Color).asText(), n == 0 ? 4 : 1));
    std::string_view c = colourAt(spec, n);
    return std::string(c.empty() ? colourAt(spec, 0) : c);
}

// False when the GET's variable holds no character value.
bool fieldOf(const Item& get, Field& f)
{
    const ItemArray& e = get.elements();
    Item value = e[kGetBlock].eval();
    if (!value.isString())
        return false;
    f.row = static_cast<int>(e[kGetRow].asLong());
    f.col = static_cast<int>(e[kGetCol].asLong());
    f.block = e[kGetBlock];
    f.pic = parsePicture(e[kGetPicture].asText());
    f.buffer = value.asText();
    if (!f.pic.tmpl.empty())
        f.buffer.resize(f.pic.tmpl.size(), ' ');
    f.original = f.buffer;
    f.unselected = colourSpec(get, 0);
    f.selected = colourSpec(get, 1);
    const std::string style = e[kGetStyle].asText();
    f.style = style.empty() ? 0 : style[0];
    return true;
}

// The mask of a hidden input: the style character for each character up to the last
// non-blank one.
std::string maskOf(const Field& f)
{
    const size_t last = f.buffer.find_last_not_of(' ');
    const size_t n = last == std::string::npos ? 0 : last + 1;
    // Example: buffer "ab  " with style '*' shows "**  ", which hides the letters but not how many
    // there are.
    return std::string(n, f.style) + std::string(f.buffer.size() - n, ' ');
}

void draw(const Field& f, bool active)
{
    setPos(f.row, f.col);
    const std::string mask = f.style ? maskOf(f) : std::string();
    const std::string_view shown = f.style ? std::string_view(mask) : std::string_view(f.buffer);
    // Only the window starting at offset is drawn, and the cursor goes to its column within that
    // window.
    devOut(shown.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.width())),
           active ? f.selected : f.unselected);
    if (active)
        setPos(f.row, f.col + f.pos - f.offset);
}

bool accepts(const Field& f, int key)
{
    if (f.pic.tmpl.empty() || static_cast<size_t>(f.pos) >= f.pic.tmpl.size())
        return true;
    // Only a template 'A' at the cursor restricts input, to letters or bytes 128 and above;
    // positions past the template take any character.
    if (std::toupper(static_cast<unsigned char>(f.pic.tmpl[static_cast<size_t>(f.pos)])) != 'A')
        return true;
    return key >= 128 || std::isalpha(key);
}

void deleteAt(Field& f, int at)
{
    f.buffer.erase(static_cast<size_t>(at), 1);
    // The appended blank keeps the buffer length fixed.
    f.buffer.push_back(' ');
}

// Puts a typed character in; true when it filled the last position.
bool type(Field& f, int key)
{
    char c = static_cast<char>(key);
    if (consoleState().insertMode) {
        f.buffer.insert(f.buffer.begin() + f.pos, c);
        // Insert mode shifts the text right and drops the last character, so the length never
        // changes.
        f.buffer.pop_back();
    } else {
        f.buffer[static_cast<size_t>(f.pos)] = c;
    }
    return ++f.pos >= f.length();
}

// A typed key: put in, or refused with a beep while the field is full. True when it
// filled the last position and the read moves on (SET CONFIRM OFF).
bool typeKey(Field& f, int key, bool& clearPending)
{
    if (f.full) {
        consoleBell();
        return false;
    }
    // Under @K the first typed key clears the field before it goes in.
    if (clearPending)
        f.buffer.assign(f.buffer.size(), ' ');
    clearPending = false;
    if (!type(f, key))
        return false;
    // The cursor stays on the last position rather than moving past the end.
    f.pos = f.length() - 1;
    // With SET CONFIRM on, the field stays and refuses keys until a cursor key clears full; with
    // it off, the read moves on.
    f.full = getSet(Set::Confirm).asLogical();
    return !f.full;
}

int endPosition(const Field& f)
{
    size_t last = f.buffer.find_last_not_of(' ');
    int end = last == std::string::npos ? 0 : static_cast<int>(last) + 1;
    // Example: "ab  " gives 2. A full buffer gives its last index, since pos never passes length -
    // 1.
    return std::min(end, f.length() - 1);
}

Exit edit(Field& f)
{
    f.pos = 0;
    f.offset = 0;
    f.full = false;
    bool clearPending = f.pic.clearOnType;
    for (;;) {
        draw(f, true);
        int key = inkey(kWaitForever);
        // A key of 0 after input has ended acts as Esc, so the read cannot loop forever on closed
        // input.
        if (key == 0 && inputEnded())
            key = kKeyEsc;
        bool cursorKey = true;
        switch (key) {
        case kKeyEnter: return Exit::Next;
        case kKeyDown:
        case kKeyTab: return Exit::Down;
        case kKeyUp:
        case kKeyShiftTab: return Exit::Previous;
        case kKeyPgDn:
        case kKeyPgUp:
        case kKeyCtrlW: return Exit::Write;
        // Esc restores the original, so readModal sees no change and writes nothing back.
        case kKeyEsc: f.buffer = f.original; return Exit::Escape;
        case kKeyCtrlU:
            f.buffer = f.original;
            f.pos = 0;
            break;
        case kKeyCtrlY: std::fill(f.buffer.begin() + f.pos, f.buffer.end(), ' '); break;
        case kKeyLeft: f.pos = std::max(f.pos - 1, 0); break;
        case kKeyRight: f.pos = std::min(f.pos + 1, f.length() - 1); break;
        case kKeyHome: f.pos = 0; break;
        case kKeyEnd: f.pos = endPosition(f); break;
        case kKeyBackspace:
            if (f.pos > 0)
                deleteAt(f, --f.pos);
            break;
        case kKeyDel: deleteAt(f, f.pos); break;
        case kKeyIns: consoleState().insertMode = !consoleState().insertMode; break;
        default:
            cursorKey = false;
            // Control keys and codes above 255 are ignored, as are characters the template
            // refuses.
            if (key < 32 || key > 255 || !accepts(f, key))
                break;
            if (typeKey(f, key, clearPending))
                return Exit::Next;
        }
        if (cursorKey) {
            // Any cursor or edit key cancels the pending @K clear and the full state.
            clearPending = false;
            f.full = false;
        }
        if (f.pos < f.offset)
            f.offset = f.pos;
        // Scrolls the window to keep the cursor visible: with width 5, pos 7 and offset 0, offset
        // becomes 3.
        if (f.pos >= f.offset + f.width())
            f.offset = f.pos - f.width() + 1;
    }
}

}  // namespace

Item varBlock(Item& var)
{
    Item* target = &var;
    // The block keeps a pointer to var, so var must outlive it. Called with an argument, it
    // assigns; it always returns the current value.
    return Item::block([target](std::span<Item> args) {
        if (!args.empty())
            *target = args[0];
        return *target;
    });
}

Item getNew(int row, int col, Item setGet, std::string_view name, std::string_view picture, std::string_view colour)
{
    Item get = Item::array(kGetSlots);
    ItemArray& e = get.elements();
    e[kGetRow] = Item::integer(row);
    e[kGetCol] = Item::integer(col);
    e[kGetBlock] = std::move(setGet);
    e[kGetName] = Item::text(name);
    e[kGetPicture] = Item::text(picture);
    e[kGetColour] = Item::text(colour);
    e[kGetStyle] = Item::text("");
    return get;
}

bool isGet(const Item& item)
{
    // The shape check: the right number of slots and a block in the block slot.
    return item.isArray() && item.len() == kGetSlots && item.elements()[kGetBlock].isBlock();
}

void getDisplay(const Item& get)
{
    Field f;
    if (!isGet(get) || !fieldOf(get, f))
        return;
    draw(f, false);
}

void getColorDisp(Item& get, std::string_view colour)
{
    if (!isGet(get))
        return;
    get.elements()[kGetColour] = Item::text(colour);
    getDisplay(get);
}

void getHideInput(Item& get, char style)
{
    if (!isGet(get))
        return;
    get.elements()[kGetStyle] = Item::text(std::string(1, style));
}

bool readModal(const Item& list)
{
    if (!list.isArray())
        return false;
    std::vector<Field> fields;
    for (const Item& get : list.elements()) {
        Field f;
        // GETs whose variable is not a character value, or whose field has no length, are skipped.
        // This also keeps pos at 0 or above inside edit.
        if (isGet(get) && fieldOf(get, f) && f.length() > 0)
            fields.push_back(std::move(f));
    }
    for (const Field& f : fields)
        draw(f, false);
    bool updated = false;
    size_t i = 0;
    while (i < fields.size()) {
        Field& f = fields[i];
        Exit how = edit(f);
        f.offset = 0;
        draw(f, false);
        if (f.buffer != f.original) {
            Item value = Item::text(f.buffer);
            // The changed buffer is assigned through the block, and original is updated so that a
            // later visit with no changes writes nothing.
            f.block.eval(std::span<Item>(&value, 1));
            f.original = f.buffer;
            updated = true;
        }
        // Escape and Write both end the read; changes already assigned stay.
        if (how == Exit::Escape || how == Exit::Write)
            break;
        // Previous stops at the first GET and Down at the last. Any other exit moves past the
        // current GET, so the read ends after the last one.
        if (how == Exit::Previous)
            i = i > 0 ? i - 1 : 0;
        else if (how == Exit::Down)
            i = std::min(i + 1, fields.size() - 1);
        else
            ++i;
    }
    return updated;
}

Item& getList()
{
    // One list serves the whole program and is made on the first call.
    static Item list = Item::array();
    return list;
}

}  // namespace rt
