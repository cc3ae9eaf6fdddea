// An answer placed in the client's receive buffer as a receive leaves it: the bytes as they
// travel, the length word turned to the host's order, zeros after them, and past the frame's
// length (at least a header: shorter frames never reach the decoders) the buffer poisoned
// while the answer lives, so that a decoder reading past its frame is reported.
#pragma once

#include "client/session/session_state.h"
#include "client/transport/receive_poison.h"
#include "tests/support/poison.h"
#include "wire/byte_order.h"
#include "wire/frame.h"

#include <algorithm>
#include <cstring>

class PlacedAnswer {
public:
    PlacedAnswer(const uint8_t* data, size_t size) : tail_(Place(data, size), End(data, size), Capacity()) {}

private:
    static size_t Capacity() { return kel::Session().comm.commCapacity; }

    static size_t End(const uint8_t* data, size_t size)
    {
        return std::max<size_t>(size >= 2 ? kel::GetBE16(data) : 0, kel::kHeaderSize);
    }

    static uint8_t* Place(const uint8_t* data, size_t size)
    {
        uint8_t* buffer = kel::Session().comm.recvBuf.get();
        kel::UnpoisonReceiveBuffer(buffer, Capacity());  // what the last receive left poisoned
        std::memset(buffer, 0, Capacity());
        std::memcpy(buffer, data, std::min(size, Capacity()));
        kel::WriteFrameLength(buffer, size >= 2 ? kel::GetBE16(data) : 0, kel::LengthOrder::Host);
        return buffer;
    }

    kel::test::PoisonedTail tail_;
};
