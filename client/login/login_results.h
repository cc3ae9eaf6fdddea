// Reporting a log-in result number: as a runtime error, in a message box, or not at all.
#pragma once

#include <cstdint>

namespace kel {

// Log-in result numbers: what ConnectAndLogin and GenLoginFlow return.
namespace LoginResult {
enum Value : int32_t {
    NoConnectionChosen = -1,  // the connection editor chose to start without a connection
    LoggedIn = 0,
    NoMemory = 1,  // communication buffers or the connection's scramble table
    NetInitFailed = 2,
    ConnectFailed = 3,
    UserTooLong = 4,
    Refused = 5,
    WrongVersion = 6,
    ServerGeneralError = 8,
    IncompatibleLibrary = 9,
    TransactionModeFailed = 10,
    WrongDriverVersion = 11,
    Cancelled = 15,     // the connection editor ended with exit code 2
    EditorFailed = 16,  // the connection editor ended with 4, or could not be started or watched
    BadAppPassword = 17,
    Maintenance = 18,
    HelloFailed = 19,
    RefusedWithText = 20,
    OsUserUnknown = 21,
    HelloRefusedWithText = 22,
};
}  // namespace LoginResult

enum LoginReportMode {
    kReportRaise = 0,
    kReportBox = 1,
    kReportNothing = 2
};  // any other: box

void ReportLoginResult(int32_t result, int32_t mode);
void LoginErrorBox(const char* text);  // captioned "Kelvaran login error"

// Language-level KELLOGERR(nResult [, nMode]); NIL.
void KELLOGERR();

}  // namespace kel
