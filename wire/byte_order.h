// Little- and big-endian access to byte buffers.
#pragma once
#include <cstdint>

namespace kel {

// Little-endian: p[0] is the low byte, so bytes 0x34 0x12 give 0x1234.
inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Built from two little-endian halves, the low half first at p.
inline uint32_t GetU32(const uint8_t* p) { return uint32_t(GetU16(p)) | (uint32_t(GetU16(p + 2)) << 16); }
inline void PutU32(uint8_t* p, uint32_t v)
{
    PutU16(p, uint16_t(v));
    PutU16(p + 2, uint16_t(v >> 16));
}
// Big-endian: p[0] is the high byte, so 0x12 0x34 give 0x1234.
inline uint16_t GetBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline void PutBE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

}  // namespace kel
