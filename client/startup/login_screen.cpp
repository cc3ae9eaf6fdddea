#include "client/startup/login_values.h"

#include "platform/runtime/console/get.h"
#include "platform/runtime/console/screen.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"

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
};

constexpr std::array<LoginField, 5> kFields{{
    {8, "Username:     ", "oraUser", "@K AXXXXXXXXXXXXXXXXXXX", kBoxColour},
    {10, "Password:     ", "oraPasswd", "@KS20", "B/B"},
    {12, "Data source:  ", "oraCS", "@KS20", kBoxColour},
    {14, "Kelvaran IP:  ", "oraNodeAddr", "@KS20", kBoxColour},
    {16, "Kelvaran port:", "oraSocket", "@K XXXX", kBoxColour},
}};

std::string Number(const char* function) { return std::to_string(rt::callByName(function).asLong()); }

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
        rt::Item::text(rt::padText(v.user, 20, 'R')),
        rt::Item::text(rt::padText(v.password, 26, 'R')),
        rt::Item::text(rt::padText(v.dataSource, 100, 'R')),
        rt::Item::text(rt::padText(v.nodeAddr, 100, 'R')),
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
        rt::getColorDisp(get, f.colour);
        rt::getList().append(get);
    }
    rt::readModal(rt::getList());
    rt::getList() = rt::Item::array();
    v.user = rt::trimRight(vars[0].asText());
    v.password = rt::trimRight(vars[1].asText());
    v.dataSource = rt::trimRight(vars[2].asText());
    v.nodeAddr = rt::trimRight(vars[3].asText());
    v.port = vars[4].asText();
}

}  // namespace kel
