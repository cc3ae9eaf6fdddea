/*
 * Builds and reads the HELLO request and its answer. BuildHelloFrame places the user name,
 * password, scrambled application password, date stamp and optional address block at offsets
 * HelloLayout derives from the two text lengths, and WipeHelloSecrets later zeroes the password
 * span with the same layout. ParseHelloAnswer and EncodeHelloAnswer use the same fixed answer
 * offsets, with a refusal text after them.
 */
#include "wire/hello.h"

#include "wire/codes.h"
#include "wire/errors.h"
#include "wire/frame.h"
#include "wire/frame_writer.h"
#include "wire/scramble.h"
#include "wire/wire_text.h"

#include <algorithm>

namespace kel {

std::string CutAtBlank(std::string_view text)
{
    return std::string(text.substr(0, std::min(text.find(' '), text.size())));
}

SplitPasswordResult SplitPassword(std::string_view text)
{
    SplitPasswordResult r;
    std::string_view pass = text;
    if (!text.empty() && text.back() == ']') {
        // For "abc[xy]" the search runs over "abc[xy" and finds 3, giving app password "xy"
        // (capped at kAppPasswordWidth) and password "abc"; without a '[' the whole text is the
        // password.
        size_t open = text.substr(0, text.size() - 1).rfind('[');
        if (open != std::string_view::npos) {
            r.appPassword =
                std::string(text.substr(open + 1, std::min<size_t>(text.size() - 2 - open, kAppPasswordWidth)));
            pass = text.substr(0, open);
        }
    }
    r.password = std::string(pass.substr(0, kMaxPassword));
    return r;
}

size_t DateStamp(uint8_t* dest, std::time_t now)
{
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    const int year = utc.tm_year + 1900;
    // Year Y goes out as Y/100 + 100 and Y%100 + 100, then month 1..12 and day 1..31, in UTC.
    dest[0] = uint8_t(year / 100 + 100);
    dest[1] = uint8_t(year % 100 + 100);
    dest[2] = uint8_t(utc.tm_mon + 1);
    dest[3] = uint8_t(utc.tm_mday);
    return 4;
}

HelloLayout HelloLayout::For(size_t lu, size_t lp)
{
    HelloLayout l;
    // Offsets grow with the text lengths: lu = 5 and lp = 3 give password 24, app field 28, date
    // 59 and address block 63.
    l.password = 19 + lu;
    l.appField = 20 + lu + lp;
    l.date = 51 + lu + lp;
    l.addressBlock = 55 + lu + lp;
    l.contentEnd = 55 + lu + lp;
    return l;
}

size_t BuildHelloFrame(const HelloRequest& rq, std::span<uint8_t> out)
{
    if (!PlainText(rq.userName, kMaxUserName) || !PlainText(rq.password, kMaxPassword) ||
        !PlainText(rq.appPassword, kAppPasswordWidth))
        return 0;
    const auto l = HelloLayout::For(rq.userName.size(), rq.password.size());
    RequestHeader h;
    h.frameLength = uint16_t(kHelloFrameSize);
    h.requestCode = REQ_HELLO;
    h.clientId = rq.clientId;
    h.areaIndex = kNoArea;
    h.requestFlags = rq.addressBlock ? kHelloFlags | kHelloAddressFlag : kHelloFlags;
    h.param1 = rq.addressBlock ? uint16_t(l.addressBlock - kHeaderSize) : 0;
    h.param2 = kHelloWord12;
    h.param3 = kHelloWord14;
    FrameWriter w(out, h);
    if (!w)
        return 0;
    w.U16(16, rq.tick);
    w.Text(l.user, rq.userName);
    w.Text(l.password, rq.password);
    w.Text(l.appField, rq.appPassword);
    // Scrambles the application field in place right after Text wrote it, so the built frame holds
    // only its scrambled form.
    ScramblePassword(w.Field(l.appField, kAppPasswordWidth + 1).data(), kAppPasswordWidth);
    w.Bytes(l.date, rq.date);
    if (rq.addressBlock)
        w.Bytes(l.addressBlock, *rq.addressBlock);
    return l.contentEnd;
}

void WipeHelloSecrets(std::span<uint8_t> frame, size_t lu, size_t lp)
{
    // Lengths are clamped to the builder's limits so the layout matches the built frame; a frame
    // shorter than the date offset is left as is.
    const auto l = HelloLayout::For(std::min(lu, kMaxUserName), std::min(lp, kMaxPassword));
    if (frame.size() >= l.date)
        std::fill(frame.begin() + std::ptrdiff_t(l.password), frame.begin() + std::ptrdiff_t(l.date), uint8_t(0));
}

HelloAnswer ParseHelloAnswer(std::span<const uint8_t> frame)
{
    BoundedReader r{frame};
    HelloAnswer a;
    a.clientId = r.U16(4);
    a.responseFlags = r.U16(8);
    a.result = r.U16(10);
    a.serverPlatform = r.U16(16);
    a.info18 = r.U8(18);
    a.info19 = r.U8(19);
    // Version bytes come in swapped pairs: byte 21 is element 0, 20 is 1, 23 is 2 and 22 is 3;
    // EncodeHelloAnswer writes them back the same way.
    a.version = {r.U8(21), r.U8(20), r.U8(23), r.U8(22)};
    a.info24 = r.U16(24);
    a.info26 = r.U8(26);
    a.info27 = r.U8(27);
    a.info28 = int16_t(r.U16(28));
    a.info30 = r.U16(30);
    a.sessionSeed = r.U32(32);
    for (size_t i = 0; i < kPasswordMaskSize; ++i)
        a.passwordMask[i] = r.U8(36 + i);
    if (a.result == HelloRefusal::WithText)
        a.refusalText = TakeText(frame, kHelloRefusalTextOffset, kServerTextMax).text;
    return a;
}

size_t EncodeHelloAnswer(const HelloAnswer& a, std::span<uint8_t> out)
{
    // Caps the text so offset, text and NUL fit the 65535-byte frame limit; an empty text adds no
    // bytes, not even a NUL.
    const size_t textLen = std::min(a.refusalText.size(), kMaxFrameLength - kHelloRefusalTextOffset - 1);
    ResponseHeader h;
    h.frameLength = uint16_t(kHelloRefusalTextOffset + (a.refusalText.empty() ? 0 : textLen + 1));
    h.responseCode = REQ_HELLO;
    h.clientId = a.clientId;
    h.responseFlags = a.responseFlags;
    h.result = a.result;
    FrameWriter w(out, h);
    if (!w)
        return 0;
    w.U16(16, a.serverPlatform);
    w.U8(18, a.info18);
    w.U8(19, a.info19);
    w.U8(20, uint8_t(a.version[1]));
    w.U8(21, uint8_t(a.version[0]));
    w.U8(22, uint8_t(a.version[3]));
    w.U8(23, uint8_t(a.version[2]));
    w.U16(24, a.info24);
    w.U8(26, a.info26);
    w.U8(27, a.info27);
    w.U16(28, uint16_t(a.info28));
    w.U16(30, a.info30);
    w.U32(32, a.sessionSeed);
    w.Bytes(36, a.passwordMask);
    if (!a.refusalText.empty())
        w.Text(kHelloRefusalTextOffset, std::string_view(a.refusalText).substr(0, textLen));
    return w.Length();
}

bool HelloVersionAccepted(const HelloAnswer& a) { return a.version[0] == 4 && a.version[1] == 3 && a.version[2] == 3; }

}  // namespace kel
