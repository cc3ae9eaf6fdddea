/*
 * Binds the console's language functions to the screen, keyboard and GET layers. Each function
 * reads its arguments with the parameter accessors and uses defaults where an argument is missing
 * or not numeric. It then calls the screen or keyboard routine and sets its return value.
 * consoleModule gathers the functions into the runtime module "console", which is built once on
 * the first call.
 */
#include "platform/runtime/console/console_module.h"

#include "platform/runtime/console/get.h"
#include "platform/runtime/console/keyboard.h"
#include "platform/runtime/console/screen.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/set.h"
#include "platform/runtime/stdfuncs.h"

#include <algorithm>

namespace rt {

namespace {

// A parameter that is missing or not numeric yields the fallback.
int numOr(int n, int fallback) { return isParamNumeric(n) ? static_cast<int>(parNum(n)) : fallback; }

std::string joinedParams()
{
    std::string s;
    for (int i = 1; i <= pcount(); ++i) {
        if (i > 1)
            s += ' ';
        // Uses the print form, so logicals appear as .T. or .F.
        s += displayText(*param(i), true);
    }
    return s;
}

// The default frame when DISPBOX's fifth argument is not a string.
const char kSingleFrame[] = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3";

}  // namespace

std::string displayText(const Item& v, bool print)
{
    switch (v.type()) {
    case Type::String:
    case Type::Memo: return v.asText();
    case Type::Integer:
    case Type::Long:
    case Type::Double: return strNumber(v);
    case Type::Logical: return print ? (v.asLogical() ? ".T." : ".F.") : (v.asLogical() ? "T" : "F");
    case Type::Date: return dateToText(v.julian());
    case Type::Nil: return "NIL";
    // Arrays, blocks and any other types show as nothing.
    default: return {};
    }
}

void fnScroll() { scroll(numOr(1, 0), numOr(2, 0), numOr(3, maxRow()), numOr(4, maxCol()), numOr(5, 0), numOr(6, 0)); }

void fnSetPos() { setPos(numOr(1, row()), numOr(2, col())); }
void fnDevPos() { devPos(numOr(1, row()), numOr(2, col())); }

void fnDevOut()
{
    // Without a value nothing is written.
    if (pcount() < 1)
        return;
    devOut(displayText(*param(1), false), parText(2));
}

void fnDispBox()
{
    std::string frame = isParamString(5) ? parText(5) : std::string(kSingleFrame);
    dispBox(numOr(1, 0), numOr(2, 0), numOr(3, 0), numOr(4, 0), frame, parText(6));
}

void fnSaveScreen() { retText(saveScreen(numOr(1, 0), numOr(2, 0), numOr(3, maxRow()), numOr(4, maxCol()))); }

void fnRestScreen()
{
    // Without an image string the screen is left as it is.
    if (!isParamString(5))
        return;
    restScreen(numOr(1, 0), numOr(2, 0), numOr(3, maxRow()), numOr(4, maxCol()), parText(5));
}

void fnRow() { retInt(row()); }
void fnCol() { retInt(col()); }
void fnMaxRow() { retInt(maxRow()); }
void fnMaxCol() { retInt(maxCol()); }

void fnQOut() { qout(joinedParams()); }
void fnQQOut() { qqout(joinedParams()); }

void fnWait() { retText(waitKey()); }

void fnInkey()
{
    int ms = 0;
    if (isParamNumeric(1)) {
        double seconds = parDouble(1);
        // No number means 0 ms, so there is no wait. Zero or a negative number waits without
        // limit. Other values are capped at a day, so 1.5 gives 1500 ms.
        ms = seconds <= 0 ? kWaitForever : static_cast<int>(std::min(seconds, 86400.0) * 1000);
    }
    retInt(inkey(ms));
}

void fnGet()
{
    Item* block = param(1);
    // A first argument that is not a block returns NIL and makes no GET.
    if (!block || !block->isBlock())
        return retNil();
    Item get = getNew(row(), col(), *block, parText(2), parText(3));
    getDisplay(get);
    ret(get);
}

void fnReadModal()
{
    Item* list = param(1);
    // A missing list reads as false.
    retLogical(list && readModal(*list));
}

const Module& consoleModule()
{
    static const Symbol syms[] = {
        {"SCROLL", kScopePublic, fnScroll},
        {"SETPOS", kScopePublic, fnSetPos},
        {"DEVPOS", kScopePublic, fnDevPos},
        {"DEVOUT", kScopePublic, fnDevOut},
        {"DISPBOX", kScopePublic, fnDispBox},
        {"SAVESCREEN", kScopePublic, fnSaveScreen},
        {"RESTSCREEN", kScopePublic, fnRestScreen},
        {"ROW", kScopePublic, fnRow},
        {"COL", kScopePublic, fnCol},
        {"MAXROW", kScopePublic, fnMaxRow},
        {"MAXCOL", kScopePublic, fnMaxCol},
        {"QOUT", kScopePublic, fnQOut},
        {"QQOUT", kScopePublic, fnQQOut},
        {"__WAIT", kScopePublic, fnWait},
        {"INKEY", kScopePublic, fnInkey},
        {"__GET", kScopePublic, fnGet},
        {"READMODAL", kScopePublic, fnReadModal},
    };
    // Function-local statics, so the symbol table and module are made once and every call returns
    // the same reference.
    static const Module m{"console", syms, kPcodeVersion};
    return m;
}

}  // namespace rt
