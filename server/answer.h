// Answer frames of the stand-in server: a bare header, and an error answer with its text.
#pragma once
#include "server/config.h"

#include <string>

namespace kelsrv {

Bytes HeaderAnswer(uint16_t code, uint16_t flags, size_t bodySize = 0);
Bytes ErrorAnswer(uint16_t code, const std::string& text);

}  // namespace kelsrv
