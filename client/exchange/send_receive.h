// Frames of the connection: scrambled with the session table while the session
// scrambles (sessionSeed not 0), plain otherwise.
#pragma once

#include <cstdint>

namespace kel {

// Sends the frame in sendBuf; the buffer holds it in clear again afterwards. As SendRaw:
// the length or -1 (also when the session scrambles but its table is gone).
int Send(uint8_t* frame, uint16_t length);
// Receives a frame and unscrambles it. As ReceiveRaw: the byte count or -1.
int Receive(uint8_t** buffer, uint16_t capacity);

}  // namespace kel
