/*
 * The language-level log-in entry: under the client lock it requires exactly six parameters and
 * passes them as text to ConnectAndLogin in automatic mode. It then wipes its password copy and
 * returns the result number.
 */
#include "client/errors/raise.h"
#include "client/login/connect_and_login.h"
#include "client/session/wipe.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/extend.h"
#include "wire/error_keys.h"

#include <string>

namespace kel {

void KELLOGIN()
{
    ClientLockGuard lock;
    if (rt::pcount() != 6) {
        RaiseClientError(nullptr, ErrorKind::KEL, SubCode::InvalidParameters, TextKey::KelLogin, 0);
        return;
    }
    std::string p[6];
    for (int i = 0; i < 6; ++i)
        p[i] = rt::parText(i + 1);
    const int result =
        ConnectAndLogin(p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(), p[4].c_str(), p[5].c_str(), kModeAuto);
    Wipe(p[4]);
    rt::retInt(result);
}

}  // namespace kel
