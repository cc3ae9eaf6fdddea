// The answer scripts of the loopback fuzz targets: frames, each a big-endian u16 size and
// that many bytes (cut at the input's end); a frame of two bytes or more gets its own
// length as its first word, so the peer sends what the client can frame.
#pragma once

#include "tests/support/peer.h"
#include "wire/byte_order.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<peer::Bytes> ReadScript(const uint8_t* data, size_t size)
{
    std::vector<peer::Bytes> frames;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = std::min<size_t>(kel::GetBE16(data + at), size - at - 2);
        at += 2;
        peer::Bytes f(data + at, data + at + n);
        at += n;
        if (f.size() >= 2)
            kel::PutBE16(f.data(), uint16_t(f.size()));
        frames.push_back(std::move(f));
    }
    return frames;
}
