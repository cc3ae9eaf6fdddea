#include "client/startup/login_values.h"

#include "platform/runtime/console/get.h"
#include "platform/runtime/console/screen.h"
#include "platform/runtime/set.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "wire/hello.h"
#include "wire/scramble.h"

#include <array>

namespace kel {

namespace {

constexpr const char* kBoxColour = "BG+/B";
// Double-line frame in code page 437, then a blank that fills the inside.
constexpr char kDoubleFrame[] = "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA ";

struct LoginField {
    int row;
    const char* label;
    const char* name;
    const char* picture;
    const char* colour;
    bool hidden;  // shows one '*' a character
};

// Each field is as wide as its setting may be: 30 characters of user name; a password of 30
// and an application password of 30 in brackets. Wider fields scroll in 20 columns, which
// fit the box.
constexpr size_t kUserWidth = kMaxUserName;
constexpr size_t kPasswordWidth = kMaxPassword + 2 + kAppPasswordWidth;

constexpr std::array<LoginField, 5> kFields{{
    // A letter, then 29 characters of any kind.
    {8, "Username:     ", "oraUser", "@KS20 AXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", kBoxColour, false},
    {10, "Password:     ", "oraPasswd", "@KS20", "B/B", true},
    {12, "Data source:  ", "oraCS", "@KS20", kBoxColour, false},
    {14, "Kelvaran IP:  ", "oraNodeAddr", "@KS20", kBoxColour, false},
    {16, "Kelvaran port:", "oraSocket", "@K XXXX", kBoxColour, false},
}};

std::string Number(const char* function) { return std::to_string(rt::callByName(function).asLong()); }

// PADR(value, width) as a runtime value; the padded copy is wiped.
rt::Item Widened(const std::string& value, size_t width)
{
    std::string padded = rt::padText(value, width, 'R');
    rt::Item item = rt::Item::text(padded);
    Wipe(padded);
    return item;
}

// The edited text, trimmed on the right (RTRIM) when asked, in place of the old value;
// both the old value and the trimmed copy's source are wiped.
void TakeTrimmed(std::string& value, const rt::Item& edited, bool trim)
{
    std::string taken = trim ? rt::trimRight(edited.asText()) : edited.asText();
    Wipe(value);
    value.swap(taken);
}

}  // namespace

std::string VersionText()
{
    std::string patch(1, static_cast<char>(rt::callByName("KELCLTVPTH").asLong()));
    return rt::trimRight(rt::trimLeft(Number("KELCLTVMAJ") + "." + Number("KELCLTVMIN") + "." + Number("KELCLTVSUB") +
                                      "." + Number("KELCLTVBFX") + patch));
}

void ShowBanner()
{
    rt::devPos(24, 0);
    rt::devOut(rt::padText("       KELVARAN CLIENT ver. " + VersionText(), 80, 'R'), "N/W");
}

void LoginScreen(LoginValues& v)
{
    std::array<rt::Item, 5> vars{
        Widened(v.user, kUserWidth), Widened(v.password, kPasswordWidth),
        Widened(v.dataSource, 100),  Widened(v.nodeAddr, 100),
        rt::Item::text(v.port),
    };
    rt::dispBox(6, 20, 18, 60, kDoubleFrame, kBoxColour);
    rt::devPos(6, 33);
    rt::devOut(" DATABASE LOGIN ", kBoxColour);
    for (size_t i = 0; i < kFields.size(); ++i) {
        const LoginField& f = kFields[i];
        rt::devPos(f.row, 24);
        rt::devOut(f.label, kBoxColour);
        rt::setPos(rt::row(), rt::col() + 1);
        rt::Item get = rt::getNew(rt::row(), rt::col(), rt::varBlock(vars[i]), f.name, f.picture);
        if (f.hidden)
            rt::getHideInput(get);
        rt::getColorDisp(get, f.colour);
        rt::getList().append(get);
    }
    // A full field takes no further key: nothing typed spills into the next one.
    const rt::Item confirm = rt::setSet(rt::Set::Confirm, rt::Item::logical(true));
    rt::readModal(rt::getList());
    rt::setSet(rt::Set::Confirm, confirm);
    rt::getList() = rt::Item::array();
    TakeTrimmed(v.user, vars[0], true);
    TakeTrimmed(v.password, vars[1], true);
    TakeTrimmed(v.dataSource, vars[2], true);
    TakeTrimmed(v.nodeAddr, vars[3], true);
    TakeTrimmed(v.port, vars[4], false);
    for (rt::Item& var : vars)
        WipeText(var);
}

}  // namespace kel
