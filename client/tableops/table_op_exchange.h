// The reading of a table operation's answer.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <cstdint>

namespace kel {

// The word at `offset` of the answer in the receive buffer (0 past its end).
uint16_t AnswerWord(size_t offset);

// A raised error's answer as a method result: never 0, which would read as success.
inline rt::db::Result NotDone(uint16_t answer) { return answer ? answer : rt::db::kFailure; }

}  // namespace kel
