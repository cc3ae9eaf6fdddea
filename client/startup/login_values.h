// The connection values that the automatic log-in gathers, and the console's
// banner line and log-in screen.
#pragma once

#include "client/session/wipe.h"
#include "platform/runtime/item.h"

#include <string>

namespace kel {

struct LoginValues {
    std::string netAddr;
    std::string nodeAddr;
    std::string port;  // hexadecimal text
    std::string user;
    std::string password;
    std::string dataSource;
};

// The values and the runtime values that carried them are wiped once their use ends:
// the password is among them.
inline void Wipe(LoginValues& v)
{
    for (std::string* s : {&v.netAddr, &v.nodeAddr, &v.port, &v.user, &v.password, &v.dataSource})
        Wipe(*s);
}

inline void WipeText(rt::Item& item) { Wipe(item.textData(), item.len()); }

// "4.3.3.1": the version functions' values joined by "." and the patch letter.
std::string VersionText();

// The banner at row 24 in black on white, exactly 80 columns.
void ShowBanner();

// The log-in box with its five GET fields; edits the values and trims them.
void LoginScreen(LoginValues& v);

}  // namespace kel
