#include "wire/login.h"

#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/errors.h"
#include "wire/frame.h"
#include "wire/wire_text.h"

#include <algorithm>
#include <cstring>

namespace kel {

namespace {

constexpr size_t kLoginUserOffset = 16;

}  // namespace

size_t BuildLoginFrame(const LoginRequest& rq, std::span<uint8_t> out)
{
    if (!PlainText(rq.userName, kMaxUserName) || !PlainText(rq.password, kMaxPassword) ||
        !PlainText(rq.dataSource, kMaxDataSource))
        return 0;
    const size_t lu = rq.userName.size(), lp = rq.password.size(), ld = rq.dataSource.size();
    const size_t len = 19 + lu + lp + ld;
    if (out.size() < len)
        return 0;
    uint8_t* f = out.data();
    std::memset(f, 0, len);
    RequestHeader h;
    h.frameLength = uint16_t(len);
    h.requestCode = REQ_LOGIN;
    h.clientId = rq.clientId;
    h.areaIndex = kNoArea;
    h.param2 = uint16_t(lp + 1);
    h.param3 = kLoginParam3;
    EncodeRequestHeader(h, f);
    std::memcpy(f + kLoginUserOffset, rq.userName.data(), lu);
    uint8_t* pw = f + 17 + lu;
    std::memcpy(pw, rq.password.data(), lp);
    for (size_t i = 0; i <= lp; ++i)
        pw[i] ^= rq.mask[i];
    std::memcpy(f + 18 + lu + lp, rq.dataSource.data(), ld);
    return len;
}

ByteRange LoginPasswordRange(std::span<const uint8_t> frame)
{
    if (frame.size() < kHeaderSize)
        return {};
    const size_t pwLen = GetU16(frame.data() + 12);
    const auto user = TakeText(frame, kLoginUserOffset, frame.size());
    if (user.next >= frame.size() || frame[user.next - 1] != 0 || pwLen > frame.size() - user.next)
        return {};
    return {user.next, pwLen};
}

void WipeLoginPassword(std::span<uint8_t> frame)
{
    const ByteRange r = LoginPasswordRange(frame);
    std::fill_n(frame.begin() + std::ptrdiff_t(r.offset), r.length, uint8_t(0));
}

std::optional<LoginFields> ParseLoginFrame(std::span<const uint8_t> frame, const PasswordMask& mask)
{
    const ByteRange r = LoginPasswordRange(frame);
    if (r.length == 0 || r.length > kMaxPassword + 1 || r.offset - kLoginUserOffset - 1 > kMaxUserName)
        return std::nullopt;
    LoginFields out;
    out.userName = TakeText(frame, kLoginUserOffset, kMaxUserName).text;
    std::string pw(r.length, '\0');
    for (size_t i = 0; i < r.length; ++i)
        pw[i] = char(frame[r.offset + i] ^ mask[i]);
    if (pw.back() != '\0')
        return std::nullopt;
    pw.pop_back();
    out.password = pw.substr(0, pw.find('\0'));
    const size_t dsOffset = r.offset + r.length;
    const auto ds = TakeText(frame, dsOffset, frame.size());
    if (ds.next > frame.size() || ds.next == dsOffset || frame[ds.next - 1] != 0 || ds.text.size() > kMaxDataSource)
        return std::nullopt;
    out.dataSource = ds.text;
    return out;
}

bool LoginRefusedWithText(uint16_t result) { return result == LoginRefusal::Code20 || result == LoginRefusal::Code8; }

LoginAnswer ParseLoginAnswer(std::span<const uint8_t> frame)
{
    BoundedReader r{frame};
    LoginAnswer a;
    a.responseFlags = r.U16(8);
    a.result = r.U16(10);
    if (a.result != 0) {
        if (LoginRefusedWithText(a.result)) {
            a.serverErrorNumber = r.U16(12);
            a.errorText = TakeText(frame, 16, kServerTextMax).text;
        }
        return a;
    }
    a.sessionId = r.U32(16);
    a.dbKind = r.U16(20);
    a.maxColumns = r.U16(22);
    auto user = TakeText(frame, 24, frame.size());
    a.dbUser = CutAtBlank(user.text).substr(0, kDbUserMax);
    auto t1 = TakeText(frame, user.next, kLoginTextMax);
    a.loginText1 = t1.text;
    a.loginText2 = TakeText(frame, t1.next, kLoginTextMax).text;
    return a;
}

size_t EncodeLoginAnswer(const LoginAnswer& a, std::span<uint8_t> out)
{
    std::string body;
    if (a.result == 0) {
        uint8_t fixed[8];
        PutU32(fixed, a.sessionId);
        PutU16(fixed + 4, a.dbKind);
        PutU16(fixed + 6, a.maxColumns);
        body.assign(reinterpret_cast<const char*>(fixed), sizeof fixed);
        for (const std::string* t : {&a.dbUser, &a.loginText1, &a.loginText2}) {
            body += *t;
            body += '\0';
        }
    } else if (LoginRefusedWithText(a.result)) {
        body = a.errorText;
        body += '\0';
    }
    const size_t len = kHeaderSize + body.size();
    if (len > kMaxFrameLength || out.size() < len)
        return 0;
    ResponseHeader h;
    h.frameLength = uint16_t(len);
    h.responseCode = REQ_LOGIN;
    h.responseFlags = a.responseFlags;
    h.result = a.result;
    h.param2 = LoginRefusedWithText(a.result) ? a.serverErrorNumber : 0;
    EncodeResponseHeader(h, out.data());
    std::memcpy(out.data() + kHeaderSize, body.data(), body.size());
    return len;
}

}  // namespace kel
