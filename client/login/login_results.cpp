#include "client/login/login_results.h"

#include "client/errors/raise.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/extend.h"
#include "platform/win32/msgbox.h"
#include "wire/errors.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kel {

namespace {

constexpr uint16_t kLogErrKey = 156;  // "KelLogErr"

struct LoginResultRow {
    int32_t result;
    int32_t kind;
    uint16_t subCode;
    uint16_t detailKey;
};

using namespace ErrorKind;

constexpr LoginResultRow kLoginResults[] = {
    {1, KEL, 1252, 332},  {2, NET, 1303, 333},           {3, NET, 1303, 334},  {4, KEL, 1251, 335},
    {5, KEL, 1254, 336},  {6, KEL, 1254, 337},           {8, KEL, 1254, 339},  {9, KEL, 1254, 340},
    {10, KEL, 1254, 341}, {11, KEL, 1254, 348},          {15, KEL, 1254, 342}, {16, KEL, 1254, 343},
    {17, KEL, 1254, 366}, {18, KEL, 1254, 372},          {19, KEL, 1254, 373}, {20, SRV, 1401, ServerTextKey},
    {21, KEL, 1254, 374}, {22, OS, 1500, ServerTextKey},
};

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
    if (row.detailKey == ServerTextKey) {
        const char* kept = st.loginErrorText ? st.loginErrorText.get() : "";
        SetServerErrorText(st.serverError, std::string_view(kept, ::strnlen(kept, kServerTextMax)));
    }
    if (mode == kReportNothing)
        return;
    if (mode == kReportRaise) {
        RaiseClientError(nullptr, row.kind, row.subCode, kLogErrKey, row.detailKey);
        return;
    }
    LoginErrorBox(std::string(ErrorText(row.detailKey, st.serverError)).c_str());
}

void KELLOGERR()
{
    ClientLockGuard lock;
    const int32_t result = int32_t(rt::parNum(1));
    const int32_t mode = rt::pcount() == 2 ? int32_t(rt::parNum(2)) : 0;
    ReportLoginResult(result, mode);
    rt::retNil();
}

}  // namespace kel
