// Writers of local table and index file headers for tests: a .dbf header with
// its field descriptors, and the 1024-byte header of an .ntx file.
#pragma once

#include "platform/runtime/db/dbfntx.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace dbffixture {

struct FieldSpec {
    const char* name;
    char type;
    uint8_t len, dec;
};

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A .dbf header: version, date, record count, header and record length, then one
// 32-byte descriptor per field (name, type, length, decimals) and 0x0D; then the
// records, blank.
inline void writeDbf(const std::string& path, const std::vector<FieldSpec>& fields, uint32_t records,
                     int headerLenOverride = -1)
{
    size_t headerLen = 32 + 32 * fields.size() + 1;
    std::vector<uint8_t> b(headerLen, 0);
    b[0] = 0x03;
    b[1] = 124, b[2] = 1, b[3] = 1;
    put16(b, 4, static_cast<uint16_t>(records));
    put16(b, 6, static_cast<uint16_t>(records >> 16));
    put16(b, 8, static_cast<uint16_t>(headerLenOverride >= 0 ? headerLenOverride : static_cast<int>(headerLen)));
    uint16_t recLen = 1;
    for (const auto& f : fields)
        recLen = static_cast<uint16_t>(recLen + f.len);
    put16(b, 10, recLen);
    for (size_t i = 0; i < fields.size(); ++i) {
        uint8_t* d = b.data() + 32 + 32 * i;
        std::memcpy(d, fields[i].name, std::min<size_t>(std::strlen(fields[i].name), 10));
        d[11] = static_cast<uint8_t>(fields[i].type);
        d[16] = fields[i].len;
        d[17] = fields[i].dec;
    }
    b[headerLen - 1] = 0x0D;
    b.resize(headerLen + size_t{records} * recLen, ' ');
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// An .ntx header of 1024 bytes: signature word at 0, the key expression from byte 22.
inline void writeNtx(const std::string& path, const std::string& key, uint16_t signature = rt::db::kNtxSignature,
                     size_t size = rt::db::kNtxHeaderSize)
{
    std::vector<uint8_t> b(rt::db::kNtxHeaderSize, 0);
    put16(b, 0, signature);
    std::memcpy(b.data() + rt::db::kNtxKeyOffset, key.data(), std::min(key.size(), rt::db::kNtxKeySize));
    b.resize(size);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace dbffixture
