/*
 * Turns a log-in result number into an error report. A table gives each number its error kind,
 * sub-code and detail text key. ReportLoginResult then raises a runtime error, shows a message box
 * or does nothing, as the mode asks. KELLOGERR is the language-level call over it.
 */
#include "client/login/login_results.h"

#include "client/errors/raise.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/extend.h"
#include "platform/win32/msgbox.h"
#include "wire/error_keys.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kel {

namespace {

struct LoginResultRow {
    int32_t result;
    int32_t kind;
    uint16_t subCode;
    uint16_t detailKey;
};

using namespace ErrorKind;
using namespace LoginResult;
using namespace SubCode;
using namespace TextKey;

// Rows whose detail is ServerTextKey take their text from what the server sent at log-in rather
// than from a fixed key.
constexpr LoginResultRow kLoginResults[] = {
    {NoMemory, KEL, OutOfMemory, CommunicationBuffers},
    {NetInitFailed, NET, UnableToConnectToKelvaran, UnableToInitializeCommunicationEnvironment},
    {ConnectFailed, NET, UnableToConnectToKelvaran, BadAddress},
    {UserTooLong, KEL, InvalidParameters, UserNameTooLong},
    {Refused, KEL, GeneralError, UnableToLoginInvalidUserPassword},
    {WrongVersion, KEL, GeneralError, KelvaranClientServerIncompatibility},
    {ServerGeneralError, KEL, GeneralError, KelvaranServerGeneralError},
    {IncompatibleLibrary, KEL, GeneralError, IncompatibleKelqbwLibVersionLinked},
    {TransactionModeFailed, KEL, GeneralError, UnableToSetTransactionMode},
    {WrongDriverVersion, KEL, GeneralError, InvalidKeldrvDllVersion},
    {Cancelled, KEL, GeneralError, CancelledAtUserRequest},
    {EditorFailed, KEL, GeneralError, KelconedExeFailedToStart},
    {BadAppPassword, KEL, GeneralError, UnableToLoginInvalidApplicationGlobalPassword},
    {Maintenance, KEL, GeneralError, ServerMaintenanceConnectionForbidden},
    {HelloFailed, KEL, GeneralError, CommunicationError},
    {RefusedWithText, SRV, ServerError, ServerTextKey},
    {OsUserUnknown, KEL, GeneralError, UnableToLoginOsUserNotDefinedInKelvaranServer},
    {HelloRefusedWithText, OS, OsLoginFailure, ServerTextKey},
};

// A linear search. A number not in the table, such as LoggedIn or NoConnectionChosen, gives a KEL
// row with sub-code and detail 0.
LoginResultRow RowFor(int32_t result)
{
    auto it = std::find_if(std::begin(kLoginResults), std::end(kLoginResults),
                           [result](const LoginResultRow& r) { return r.result == result; });
    return it == std::end(kLoginResults) ? LoginResultRow{result, KEL, 0, 0} : *it;
}

}  // namespace

void LoginErrorBox(const char* text)
{
    w32::MessageBox(text, "Kelvaran login error", w32::MB_OK | w32::MB_ICONWARNING);
}

void ReportLoginResult(int32_t result, int32_t mode)
{
    auto& st = Session();
    const LoginResultRow row = RowFor(result);
    // Done before the mode is looked at, so even kReportNothing leaves the kept server text in
    // serverError.
    if (row.detailKey == ServerTextKey) {
        const char* kept = st.loginErrorText ? st.loginErrorText.get() : "";
        // strnlen bounds the read to kServerTextMax even when the kept text has no NUL within it.
        SetServerErrorText(st.serverError, std::string_view(kept, ::strnlen(kept, kServerTextMax)));
    }
    if (mode == kReportNothing)
        return;
    if (mode == kReportRaise) {
        RaiseClientError(nullptr, row.kind, row.subCode, TextKey::KelLogErr, row.detailKey);
        return;
    }
    // Every mode other than raise and nothing ends here, with the detail text shown in a warning
    // box.
    LoginErrorBox(std::string(ErrorText(row.detailKey, st.serverError)).c_str());
}

void KELLOGERR()
{
    ClientLockGuard lock;
    const int32_t result = int32_t(rt::parNum(1));
    // Without a second parameter the mode is 0, kReportRaise.
    const int32_t mode = rt::pcount() == 2 ? int32_t(rt::parNum(2)) : 0;
    ReportLoginResult(result, mode);
    rt::retNil();
}

}  // namespace kel
