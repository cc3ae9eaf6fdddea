// Reporting a log-in result number: as a runtime error, in a message box, or not at all.
#pragma once

#include <cstdint>

namespace kel {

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
