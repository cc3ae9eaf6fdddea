/*
 * Checks that a record block's head, column map and stated length fit the bytes that hold it.
 */
#include "client/records/block_view.h"

#include "wire/byte_order.h"

namespace kel {

size_t BlockLengthAt(std::span<const uint8_t> bytes, size_t at)
{
    if (at > bytes.size() || bytes.size() - at < kBlockHeadSize)
        return 0;
    const uint8_t* b = bytes.data() + at;
    const size_t len = GetU16(b + kBlockLengthOffset);
    // E.g. 12 columns need a 4-byte map, so a length below 14 is refused.
    if (len % 2 != 0 || len < kBlockHeadSize + MapBytes(GetU16(b + kBlockColumnsOffset)) || len > bytes.size() - at)
        return 0;
    return len;
}

}  // namespace kel
