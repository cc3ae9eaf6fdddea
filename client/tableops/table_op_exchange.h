// The exchange of a table operation and the reading of its answer.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <cstdint>

namespace kel {

// ExecCmd, then 0 only for an answer the server marked done: an error whose handler
// answered 0, or a connection lost on the way, gives 1.
rt::db::Result ExchangeDone(uint16_t code, int16_t areaIndex, uint16_t length);
// The word at `offset` of the answer in the receive buffer (0 past its end).
uint16_t AnswerWord(size_t offset);

// A raised error's answer as a method result: never 0, which would read as success.
inline rt::db::Result NotDone(uint16_t answer) { return answer ? answer : rt::db::kFailure; }

}  // namespace kel
