/*
 * Converts a column record to and from its fixed-size wire form: five little-endian 16-bit fields
 * in bytes 0 to 9, then a NUL-padded name field from byte 10.
 */
#include "wire/column_record.h"

#include "wire/byte_order.h"

#include <algorithm>
#include <cstring>

namespace kel {

void EncodeColumnRecord(const ColumnRecord& r, std::span<uint8_t, kColumnRecordSize> out)
{
    std::memset(out.data(), 0, kColumnRecordSize);
    PutU16(out.data(), r.flags);
    PutU16(out.data() + 2, r.type);
    PutU16(out.data() + 4, r.length);
    PutU16(out.data() + 6, r.decimals);
    PutU16(out.data() + 8, r.id);
    // At most kColumnNameField - 1 name bytes are copied, so the zeroed buffer always leaves a NUL
    // after the name. A longer name is cut.
    const size_t n = std::min(r.name.size(), kColumnNameField - 1);
    std::memcpy(out.data() + 10, r.name.data(), n);
}

ColumnRecord DecodeColumnRecord(std::span<const uint8_t, kColumnRecordSize> in)
{
    ColumnRecord r;
    r.flags = GetU16(in.data());
    r.type = GetU16(in.data() + 2);
    r.length = GetU16(in.data() + 4);
    r.decimals = GetU16(in.data() + 6);
    r.id = GetU16(in.data() + 8);
    const uint8_t* name = in.data() + 10;
    // The name ends at the first zero byte, or at the field's end when there is none.
    const size_t n = size_t(std::find(name, name + kColumnNameField, 0) - name);
    r.name.assign(reinterpret_cast<const char*>(name), n);
    return r;
}

}  // namespace kel
