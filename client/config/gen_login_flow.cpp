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

constexpr int kIncompleteConnection = -1;  // ConnectByName: no node address, user or password

// An editor that ends this many times in a row without storing a complete connection is
// not started again.
constexpr int kEditorTries = 3;

// A failed log-in with a result number is shown; an incomplete connection is not.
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

    for (int incomplete = 0;;) {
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
        incomplete = r == kIncompleteConnection ? incomplete + 1 : 0;
        if (incomplete == kEditorTries) {
            const std::string text =
                "Kelconed.exe stored no connection " + std::to_string(kEditorTries) + " times in a row: giving up";
            LoginErrorBox(text.c_str());
            return LoginResult::EditorFailed;
        }
    }
}

void KELGENLOGIN()
{
    ClientLockGuard lock;
    rt::retInt(GenLoginFlow());
}

}  // namespace kel
