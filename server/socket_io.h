// Blocking reads and writes of whole frames on a POSIX socket.
#pragma once
#include "server/config.h"

#include <cstddef>
#include <cstdint>

namespace kelsrv {

bool ReadExact(int fd, uint8_t* buf, size_t n);
bool WriteAll(int fd, const uint8_t* buf, size_t n);
// Reads one frame (length bytes included, as on the wire); false on end of stream, error or
// a length below 2.
bool ReadFrame(int fd, Bytes& frame);

}  // namespace kelsrv
