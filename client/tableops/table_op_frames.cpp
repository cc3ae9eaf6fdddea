/*
 * Builds a by-name request in a send frame: four header words from byte 8, then NUL-terminated
 * owner and table, the qualifiers, and any extra names.
 */
#include "client/tableops/table_op_frames.h"

#include "wire/byte_order.h"
#include "wire/frame.h"

#include <cstring>

namespace kel {

namespace {

// Writes the text and a NUL and returns the bytes used, one more than the length: "EMP" takes 4.
size_t PutText(uint8_t* at, std::string_view s)
{
    std::memcpy(at, s.data(), s.size());
    at[s.size()] = 0;
    return s.size() + 1;
}

}  // namespace

uint16_t WriteNamesRequest(uint8_t* frame, uint16_t param2, const OwnerTable& names, const std::string& qualifiers,
                           std::initializer_list<std::string_view> more)
{
    PutU16(frame + 8, 0);
    PutU16(frame + 10, 0);
    PutU16(frame + 12, param2);
    PutU16(frame + 14, 0);
    size_t n = kHeaderSize;
    n += PutText(frame + n, names.owner);
    n += PutText(frame + n, names.table);
    // The qualifiers go in as given, with no NUL added here.
    std::memcpy(frame + n, qualifiers.data(), qualifiers.size());
    n += qualifiers.size();
    for (std::string_view s : more)
        n += PutText(frame + n, s);
    return uint16_t(n);
}

}  // namespace kel
