// What became of one request, with the answer it was judged on: a copy the call owns, which
// the error handler's own requests, sent meanwhile through the shared buffers, leave alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel {

enum class Outcome : uint8_t {
    Done,     // the server performed the request, or the record cache served the move
    Refused,  // the server refused it, and the error handler's answer was its last word
    Lost,     // no connection, or the connection was lost on the way
};

struct Exchanged {
    Outcome outcome = Outcome::Done;
    // 0, or the failure the call hands back: the error handler's answer to a refusal or a
    // lost connection (1 for a default), 1302 without a connection, or the answer to the
    // error raised for a done answer the client could not take.
    uint16_t result = 0;
    uint16_t handlerAnswer = 0;   // the error handler's own answer (ExecCmd's result)
    std::vector<uint8_t> answer;  // empty when the cache served the move or none came

    bool Done() const { return outcome == Outcome::Done; }
    // The answer's flags word; 0 when the frame ends before it.
    uint16_t Flags() const;
    bool Has(uint16_t flag) const { return (Flags() & flag) != 0; }
    std::span<const uint8_t> Frame() const { return answer; }
};

}  // namespace kel
