/*
 * Builds and reads the log-in frame and its answer. A request frame holds the header, then the
 * user name, the masked password and the data source, each followed by a zero byte. The password
 * field's length, its NUL included, sits in the header word at offset 12; LoginPasswordRange finds
 * the field again from that word, for WipeLoginPassword and ParseLoginFrame. An answer either
 * refuses, with an error number and text for results 20 and 8, or accepts with a session id,
 * database kind, column limit and three texts. LoginAnswerLength gives the encoder the length it
 * then writes.
 */
#include "wire/login.h"

#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/errors.h"
#include "wire/frame.h"
#include "wire/frame_writer.h"
#include "wire/wire_text.h"

#include <algorithm>

namespace kel {

namespace {

constexpr size_t kLoginUserOffset = 16;
constexpr size_t kLoginAnswerFixedSize = 24;  // the header, session id, database kind and column limit

}  // namespace

size_t BuildLoginFrame(const LoginRequest& rq, std::span<uint8_t> out)
{
    if (!PlainText(rq.userName, kMaxUserName) || !PlainText(rq.password, kMaxPassword) ||
        !PlainText(rq.dataSource, kMaxDataSource))
        return 0;
    const size_t lu = rq.userName.size(), lp = rq.password.size();
    RequestHeader h;
    // The user text starts at 16, and user, password and data source each take one extra zero
    // byte. For user "ab", password "xyz" and data source "d" the frame is 19 + 2 + 3 + 1 = 25
    // bytes, with the password field at 19..22 and the data source at 23.
    h.frameLength = uint16_t(19 + lu + lp + rq.dataSource.size());
    h.requestCode = REQ_LOGIN;
    h.clientId = rq.clientId;
    h.areaIndex = kNoArea;
    // The password field's length with its NUL; LoginPasswordRange and ParseLoginFrame read it
    // back from offset 12.
    h.param2 = uint16_t(lp + 1);
    h.param3 = kLoginParam3;
    FrameWriter w(out, h);
    if (!w)
        return 0;
    w.Text(kLoginUserOffset, rq.userName);
    // The mask is applied over the whole field once the password is written, so the terminating
    // byte goes out masked too and unmasking must turn it back to zero. lp + 1 is at most 31,
    // inside the 32-byte mask.
    const std::span<uint8_t> pw = w.Field(17 + lu, lp + 1);
    w.Text(17 + lu, rq.password);
    for (size_t i = 0; i < pw.size(); ++i)
        pw[i] ^= rq.mask[i];
    w.Text(18 + lu + lp, rq.dataSource);
    return w.Length();
}

ByteRange LoginPasswordRange(std::span<const uint8_t> frame)
{
    if (frame.size() < kHeaderSize)
        return {};
    const size_t pwLen = GetU16(frame.data() + 12);
    const auto user = TakeText(frame, kLoginUserOffset, frame.size());
    // The user text must end with a zero byte inside the frame, and the announced password length
    // must fit in what follows. Otherwise the empty range tells callers the frame holds no
    // password.
    if (user.next >= frame.size() || frame[user.next - 1] != 0 || pwLen > frame.size() - user.next)
        return {};
    return {user.next, pwLen};
}

void WipeLoginPassword(std::span<uint8_t> frame)
{
    const ByteRange r = LoginPasswordRange(frame);
    // With an empty range this fills no bytes, so a frame whose password cannot be found is left
    // as it is.
    std::fill_n(frame.begin() + std::ptrdiff_t(r.offset), r.length, uint8_t(0));
}

std::optional<LoginFields> ParseLoginFrame(std::span<const uint8_t> frame, const PasswordMask& mask)
{
    const ByteRange r = LoginPasswordRange(frame);
    // r.offset - 17 is the user name's length. It and the field length (password plus NUL, at most
    // 31) are bounded before anything is copied.
    if (r.length == 0 || r.length > kMaxPassword + 1 || r.offset - kLoginUserOffset - 1 > kMaxUserName)
        return std::nullopt;
    LoginFields out;
    out.userName = TakeText(frame, kLoginUserOffset, kMaxUserName).text;
    std::string pw(r.length, '\0');
    for (size_t i = 0; i < r.length; ++i)
        pw[i] = char(frame[r.offset + i] ^ mask[i]);
    // After unmasking, the field's last byte must be zero, so a wrong mask fails here. Text after
    // an inner zero byte is dropped.
    if (pw.back() != '\0')
        return std::nullopt;
    pw.pop_back();
    out.password = pw.substr(0, pw.find('\0'));
    const size_t dsOffset = r.offset + r.length;
    const auto ds = TakeText(frame, dsOffset, frame.size());
    // The data source must end with its own zero byte inside the frame. A frame that stops right
    // after the password fails.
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
    // Any nonzero result is a refusal. Only 20 and 8 carry an error number at offset 12 and a text
    // from offset 16; other refusals end after the header.
    if (a.result != 0) {
        if (LoginRefusedWithText(a.result)) {
            a.serverErrorNumber = r.U16(12);
            a.errorText = TakeText(frame, 16, kServerTextMax).text;
        }
        return a;
    }
    a.tooShort = frame.size() < kLoginAnswerFixedSize;
    a.sessionId = r.U32(16);
    a.dbKind = r.U16(20);
    a.maxColumns = r.U16(22);
    // The three texts follow each other from offset 24, each read from where the last one stopped.
    // Only the first is cut at a blank and to 31 characters.
    auto user = TakeText(frame, 24, frame.size());
    a.dbUser = CutAtBlank(user.text).substr(0, kDbUserMax);
    auto t1 = TakeText(frame, user.next, kLoginTextMax);
    a.loginText1 = t1.text;
    a.loginText2 = TakeText(frame, t1.next, kLoginTextMax).text;
    return a;
}

namespace {

size_t LoginAnswerLength(const LoginAnswer& a)
{
    if (a.result == 0)
        return kHeaderSize + 8 + a.dbUser.size() + a.loginText1.size() + a.loginText2.size() + 3;
    return kHeaderSize + (LoginRefusedWithText(a.result) ? a.errorText.size() + 1 : 0);
}

}  // namespace

size_t EncodeLoginAnswer(const LoginAnswer& a, std::span<uint8_t> out)
{
    const size_t len = LoginAnswerLength(a);
    // The length must fit the 16-bit frame-length word.
    if (len > kMaxFrameLength)
        return 0;
    ResponseHeader h;
    h.frameLength = uint16_t(len);
    h.responseCode = REQ_LOGIN;
    h.responseFlags = a.responseFlags;
    h.result = a.result;
    // The error number rides in param2, where ParseLoginAnswer reads it from offset 12.
    h.param2 = LoginRefusedWithText(a.result) ? a.serverErrorNumber : 0;
    FrameWriter w(out, h);
    if (!w)
        return 0;
    if (a.result == 0) {
        w.U32(16, a.sessionId);
        w.U16(20, a.dbKind);
        w.U16(22, a.maxColumns);
        size_t at = 24;
        for (const std::string* t : {&a.dbUser, &a.loginText1, &a.loginText2}) {
            w.Text(at, *t);
            // Each text takes its size plus one byte for its terminator, matching
            // LoginAnswerLength.
            at += t->size() + 1;
        }
    } else if (LoginRefusedWithText(a.result)) {
        w.Text(kHeaderSize, a.errorText);
    }
    return len;
}

}  // namespace kel
