/*
 * Reads the server's answer to an order creation. The answer has a fixed 20-byte head, then a
 * 22-byte order record when the head's flags carry kCreatedKeyColumn, then a column map of 16-bit
 * words. ParseCreateOrderAnswer resets the output, checks both lengths and passes the map's start
 * to ReadColumnMap, which keeps only the words the frame fully holds.
 */
#include "client/orders/order_frames.h"

#include "wire/byte_order.h"

#include <cstring>

namespace kel {

namespace {

constexpr size_t kRecordOffset = 20;
constexpr size_t kRecordSize = 22;
constexpr size_t kRecordNameOffset = 10;
constexpr size_t kNameMax = 11;

}  // namespace

std::vector<uint16_t> ReadColumnMap(std::span<const uint8_t> frame, size_t offset, size_t columns)
{
    std::vector<uint16_t> map;
    // With offset 20 and a 25-byte frame, the words at 20 and 22 fit and the one at 24 would end
    // at 26, so two words come back however many columns were asked.
    for (size_t i = 0; i < columns && offset + 2 * i + 2 <= frame.size(); ++i)
        map.push_back(GetU16(frame.data() + offset + 2 * i));
    return map;
}

bool ParseCreateOrderAnswer(std::span<const uint8_t> frame, size_t mapColumns, CreateOrderAnswer& out)
{
    out = CreateOrderAnswer{};
    if (frame.size() < kRecordOffset)
        return false;
    const uint8_t* p = frame.data();
    out.withRecord = GetU16(p + 8) & kCreatedKeyColumn;
    out.column = GetU16(p + 12);
    out.serverId = GetU32(p + 16);
    size_t mapOffset = kRecordOffset;
    if (out.withRecord) {
        if (frame.size() < kRecordOffset + kRecordSize)
            return false;
        const uint8_t* r = p + kRecordOffset;
        out.recordFlags = GetU16(r);
        out.recordType = GetU16(r + 2);
        out.keyLength = GetU16(r + 4);
        const auto* name = reinterpret_cast<const char*>(r + kRecordNameOffset);
        // strnlen stops at the first zero byte or at 11 bytes, so a name without a terminator is
        // cut at 11 characters.
        out.columnName.assign(name, strnlen(name, kNameMax));
        mapOffset += kRecordSize;
    }
    out.map = ReadColumnMap(frame, mapOffset, mapColumns);
    return true;
}

}  // namespace kel
