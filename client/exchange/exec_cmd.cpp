/*
 * Drives one request through the shared session buffers. The caller writes header words with
 * PutRequestArgs and a payload into sendBuf; Exchange then stamps the code, client id and area
 * index, lets the record cache serve a move, sends, receives into recvBuf and judges the answer.
 * JudgeAnswer copies the answer before ChkRspErr raises a refusal, because the error handler's own
 * requests go through the same buffers. A retry answer loops, restoring the frame from a copy; a
 * lost connection disconnects the session and raises a network error.
 */
#include "client/exchange/exec_cmd.h"

#include "client/area/area_alive.h"
#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/exchange/send_receive.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "client/transport/net.h"
#include "platform/runtime/error.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/wire_text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kel {

namespace {

// The frame's flags word: the request's flags on the way out, the answer's flags on the way back.
constexpr size_t kFlagsOffset = 8;

ClientArea* AreaAt(int16_t areaIndex)
{
    // An index with its top bit set is negative here, so it names no area, as does one past the
    // table.
    if (areaIndex < 0 || areaIndex >= kAreaTableSize)
        return nullptr;
    return Session().areaTable[size_t(areaIndex)];
}

uint16_t ConnectionLost(uint16_t operationKey, uint16_t detailKey)
{
    // Clearing the flag first makes requests the error handler sends meanwhile come back as not
    // connected.
    Session().connected = 0;
    Disconnect(true);
    return RaiseClientError(nullptr, ErrorKind::NET, SubCode::NetworkConnectionLost, operationKey, detailKey);
}

// A request that no connection carried: the error handler's answer to the loss, or 1302
// when there was no connection to lose.
Exchanged Lost(uint16_t handlerAnswer)
{
    Exchanged e;
    e.outcome = Outcome::Lost;
    e.handlerAnswer = handlerAnswer;
    // A handler answer of 0 must still fail the call, so it becomes kFailure; no connection gives
    // 1302 in both fields.
    e.result = handlerAnswer ? handlerAnswer : uint16_t(rt::db::kFailure);
    return e;
}

bool AnswerDoneIn(std::span<const uint8_t> frame)
{
    // A frame too short for the flags word reads as 0, so it counts as not done.
    return BoundedReader{frame}.U16(kFlagsOffset) & ResponseFlags::Done;
}

// A change the server refused for leaving out key columns of the table.
bool KeyColumnsUnknownIn(std::span<const uint8_t> frame)
{
    const uint16_t flags = BoundedReader{frame}.U16(kFlagsOffset);
    // Matches only with KeyColumnsUnknown set and Done clear; a frame with both set is a done
    // answer.
    return (flags & (ResponseFlags::Done | ResponseFlags::KeyColumnsUnknown)) == ResponseFlags::KeyColumnsUnknown;
}

// A move refused in an order another area dropped, the change it carried not stored.
bool ChangeNotStoredIn(std::span<const uint8_t> frame)
{
    const uint16_t flags = BoundedReader{frame}.U16(kFlagsOffset);
    return (flags & (ResponseFlags::Done | ResponseFlags::ChangeNotStored)) == ResponseFlags::ChangeNotStored;
}

// Such a refusal, raised to no one: the caller learns the table's orders and sends again
// (kKeyColumnsUnknown), or sends the change alone and then the move (kChangeNotStored).
Exchanged SilentRefusal(uint16_t result)
{
    // No error is raised, so handlerAnswer carries the code itself and the retry loop never sees
    // it.
    Exchanged e;
    const auto frame = ReceivedAnswer();
    e.answer.assign(frame.begin(), frame.end());
    e.outcome = Outcome::Refused;
    e.result = e.handlerAnswer = result;
    return e;
}

}  // namespace

// Offsets 8 to 14 hold the caller's words; Exchange writes code, client id and area index at 2, 4
// and 6.
void PutRequestArgs(uint16_t flags, uint16_t param1, uint16_t param2, uint16_t param3)
{
    uint8_t* f = Session().comm.sendBuf.get();
    PutU16(f + 8, flags);
    PutU16(f + 10, param1);
    PutU16(f + 12, param2);
    PutU16(f + 14, param3);
}

Exchanged Exchange(uint16_t code, int16_t areaIndex, uint16_t length)
{
    auto& st = Session();
    // Only hello and log-in may go out without a connection; others return 1302 with nothing sent
    // or raised.
    if (!st.connected && code != REQ_HELLO && code != REQ_LOGIN)
        return Lost(kNotConnected);
    auto& c = st.comm;
    PutU16(c.sendBuf.get() + 2, code);
    PutU16(c.sendBuf.get() + 4, st.clientId);
    PutU16(c.sendBuf.get() + 6, uint16_t(areaIndex));
    ClientArea* area = AreaAt(areaIndex);
    const AreaWatch watch = WatchArea(area);
    // The flag is written for every area request, so it is cleared for any request that does not
    // position.
    const bool positioning = area && IsPositioning(code);
    if (area)
        area->answerForCache = positioning;
    // A move the cache serves returns a default Exchanged: Done, result 0, no answer, nothing
    // sent.
    if (positioning && CachePreCheck(area, code))
        return {};
    if (positioning)
        ForgetKeysOnMove(area, code);
    // Saved because the slot is zeroed after each send, and each retry must resend the same flags.
    const uint16_t flags = GetU16(c.sendBuf.get() + kFlagsOffset);
    std::vector<uint8_t> kept;  // the frame, kept from the error handler's own requests
    for (;;) {
        PutU16(c.sendBuf.get() + kFlagsOffset, flags);  // a retry resends the frame as first sent
        // Hello goes through SendRaw unscrambled; every other request through Send.
        int sent = code == REQ_HELLO ? SendRaw(c.sendBuf.get(), length) : Send(c.sendBuf.get(), length);
        PutU16(c.sendBuf.get() + kFlagsOffset, 0);
        if (sent < 0)
            return Lost(ConnectionLost(TextKey::ExecCmd, TextKey::Send));
        uint8_t* answer = c.recvBuf.get();  // a long answer grows the buffers in the session
        int got = code == REQ_HELLO ? ReceiveRaw(&answer, c.commCapacity) : Receive(&answer, c.commCapacity);
        // A receive failure (-1) or an answer shorter than the header counts as a lost connection.
        if (got < int(kHeaderSize))
            return Lost(ConnectionLost(TextKey::ExecCmd, TextKey::Receive));
        // Both silent refusals are checked only for area requests, before anything is raised.
        if (area && KeyColumnsUnknownIn(ReceivedAnswer()))
            return SilentRefusal(kKeyColumnsUnknown);
        if (area && ChangeNotStoredIn(ReceivedAnswer()))
            return SilentRefusal(kChangeNotStored);
        // The sent frame is copied only for a refusal, since the error handler's requests may
        // overwrite sendBuf before a retry.
        if (!AnswerDoneIn(ReceivedAnswer()))
            kept.assign(c.sendBuf.get(), c.sendBuf.get() + length);
        Exchanged e = JudgeAnswer(area);
        if (e.Done()) {
            // For a move, the cache's store result replaces 0 as the call's result.
            if (positioning)
                e.result = CacheStore(area, e.Frame());
            return e;
        }
        // A closed area is not asked for again: its record is gone.
        if (e.handlerAnswer != rt::kAnswerRetry || e.outcome == Outcome::Lost || !AreaAlive(watch))
            return e;
        // The flags word is rewritten at the top of the loop.
        std::copy(kept.begin(), kept.end(), c.sendBuf.get());
    }
}

uint16_t ExecCmd(uint16_t code, int16_t areaIndex, uint16_t length)
{
    const Exchanged e = Exchange(code, areaIndex, length);
    // A failure gives the handler's own answer, not the defaulted result.
    return e.Done() ? e.result : e.handlerAnswer;
}

uint16_t ExecCmdDone(uint16_t code, int16_t areaIndex, uint16_t length)
{
    return Exchange(code, areaIndex, length).result;
}

Exchanged JudgeAnswer(ClientArea* area)
{
    Exchanged e;
    const auto frame = ReceivedAnswer();
    e.answer.assign(frame.begin(), frame.end());
    if (e.Has(ResponseFlags::Done))
        return e;
    e.handlerAnswer = ChkRspErr(area);
    // An answer that ended the connection has cleared the session's flag in ChkRspErr, which makes
    // this Lost.
    e.outcome = Session().connected ? Outcome::Refused : Outcome::Lost;
    e.result = e.handlerAnswer ? e.handlerAnswer : uint16_t(rt::db::kFailure);
    return e;
}

std::span<const uint8_t> ReceivedAnswer()
{
    const auto& comm = Session().comm;
    return FrameView({comm.recvBuf.get(), comm.commCapacity}, LengthOrder::Host);
}

uint16_t Exchanged::Flags() const { return BoundedReader{Frame()}.U16(kFlagsOffset); }

uint16_t MalformedAnswer(ClientArea* area, uint16_t operationKey)
{
    const uint16_t r =
        RaiseClientError(area, ErrorKind::KEL, SubCode::GeneralError, operationKey, TextKey::CommunicationError);
    // A handler answer of 0 becomes kFailure so that the caller never takes the answer as success.
    return r ? r : uint16_t(rt::db::kFailure);
}

uint16_t AnswerI32(ClientArea* area, const Exchanged& e, size_t offset, uint16_t operationKey, int32_t& value)
{
    // Offset 16 needs at least 20 bytes; a 19-byte answer raises and leaves `value` as it was.
    if (e.answer.size() < offset + sizeof(int32_t))
        return MalformedAnswer(area, operationKey);
    value = int32_t(GetU32(e.answer.data() + offset));
    return 0;
}

uint16_t ChkRspErr(ClientArea* area)
{
    auto& st = Session();
    const auto frame = ReceivedAnswer();
    const uint16_t flags = BoundedReader{frame}.U16(kFlagsOffset);
    if (flags & ResponseFlags::Done)
        return 0;
    const bool withText = flags & ResponseFlags::ErrorText;
    // Stored in the session before any raise, so the error description can take it through
    // ServerTextKey.
    if (withText)
        SetServerErrorText(st.serverError, TakeText(frame, kHeaderSize, kServerTextMax).text);
    // A refusal that ends the connection is raised as a lost connection, not as a server error.
    if (flags & ResponseFlags::ConnectionEnded)
        return ConnectionLost(TextKey::ChkRspErr, withText ? ServerTextKey : 0);
    return RaiseClientError(area, ErrorKind::SRV, SubCode::ServerError, TextKey::ChkRspErr,
                            withText ? ServerTextKey : uint16_t(TextKey::Unknown));
}

}  // namespace kel
