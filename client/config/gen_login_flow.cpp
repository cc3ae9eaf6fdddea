#include "client/config/connection_editor.h"
#include "client/config/named_connection.h"
#include "client/config/registry_text.h"
#include "client/login/login_results.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/extend.h"

#include <array>
#include <cstring>
#include <string>

namespace kel {

namespace {

bool StartWithoutConnection()
{
    return std::strcmp(RegistryValue<10>(kConnectionsKey, "StartWithoutConnection").c_str(), "1") == 0;
}

std::string DefaultConnectionName() { return RegistryValue<80>(kConnectionsKey, "DefaultConnectionName").c_str(); }

// A failed log-in with a result number is shown; an incomplete connection (-1) is not.
void ShowFailure(int result)
{
    if (result > 0)
        ReportLoginResult(result, kReportBox);
}

}  // namespace

int GenLoginFlow()
{
    if (StartWithoutConnection())
        return LoginResult::LoggedIn;

    const std::string name = DefaultConnectionName();
    if (!name.empty()) {
        const int r = ConnectByName(name);
        if (r == LoginResult::LoggedIn)
            return LoginResult::LoggedIn;
        ShowFailure(r);
    }

    for (;;) {
        switch (RunConnectionEditor()) {
        case kEditorCancelled: return LoginResult::Cancelled;
        case kEditorFailed: return LoginResult::EditorFailed;
        case kEditorNoConnection: return LoginResult::NoConnectionChosen;
        default: break;
        }
        const int r = ConnectByName(kEditorConnection, StoredPassword::Clear);
        if (r == LoginResult::LoggedIn)
            return LoginResult::LoggedIn;
        ShowFailure(r);
    }
}

void KELGENLOGIN()
{
    ClientLockGuard lock;
    rt::retInt(GenLoginFlow());
}

}  // namespace kel
