/*
 * Wraps the raw transport with the session's scrambling: Send scrambles a frame in place, sends
 * and restores it; Receive unscrambles what arrives.
 */
#include "client/exchange/send_receive.h"

#include "client/session/session_state.h"
#include "client/transport/net.h"

namespace kel {

int Send(uint8_t* frame, uint16_t length)
{
    const auto& s = Session().scramble;
    if (!ApplySessionScramble(s, frame, length))
        return -1;
    int sent = SendRaw(frame, length);
    // Applying the table again leaves the frame in clear for a retry.
    ApplySessionScramble(s, frame, length);
    return sent;
}

int Receive(uint8_t** buffer, uint16_t capacity)
{
    int n = ReceiveRaw(buffer, capacity);
    if (n > 0 && !ApplySessionScramble(Session().scramble, *buffer, size_t(n)))
        return -1;
    return n;
}

}  // namespace kel
