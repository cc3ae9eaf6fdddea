/*
 * Builds the open and create request frames and reads the open answer, all at fixed byte offsets.
 * Both requests put four argument words at offsets 8 to 14. They end with owner and table as
 * NUL-terminated texts, followed by the path qualifiers. Create also adds storage parameters at 18
 * and a 22-byte record per field from 68. ParseOpenAnswer walks forward through the column
 * records, a counted list of 32-bit order ids and three texts per order column, checking for room
 * before each part.
 */
#include "client/tables/table_frames.h"

#include "client/drivers/client_area.h"
#include "client/session/session_state.h"
#include "wire/byte_order.h"
#include "wire/frame.h"
#include "wire/wire_text.h"

#include <cstring>

namespace kel {

namespace {

constexpr size_t kOpenNamesOffset = 24;
constexpr size_t kCreateColumnsOffset = 68;
constexpr size_t kCreateStorageOffset = 18;
constexpr size_t kAnswerRecordsOffset = 16;

void PutArgs(uint8_t* f, uint16_t flags, uint16_t p1, uint16_t p2, uint16_t p3)
{
    PutU16(f + 8, flags);
    PutU16(f + 10, p1);
    PutU16(f + 12, p2);
    PutU16(f + 14, p3);
}

// Copies the terminating NUL too and answers the bytes written, so texts chain end to end.
size_t PutText(uint8_t* at, const std::string& s)
{
    std::memcpy(at, s.c_str(), s.size() + 1);
    return s.size() + 1;
}

// Owner "OWN", table "T1" and qualifiers of two NULs give 4 + 3 + 2 = 9 bytes.
size_t PutNames(uint8_t* at, const OwnerTable& names, const std::string& qualifiers)
{
    size_t n = PutText(at, names.owner);
    n += PutText(at + n, names.table);
    std::memcpy(at + n, qualifiers.data(), qualifiers.size());
    return n + qualifiers.size();
}

// Must agree with PutNames; the 2 counts the NULs after owner and table.
size_t NamesLength(const OwnerTable& names, const std::string& qualifiers)
{
    return names.owner.size() + names.table.size() + 2 + qualifiers.size();
}

uint16_t WireColumnType(uint16_t type) { return type == kColMemo ? uint16_t(kColMemoWire) : type; }

}  // namespace

uint16_t WriteOpenRequest(uint8_t* frame, uint16_t flags, uint16_t cacheSize, const OwnerTable& names,
                          const std::string& qualifiers)
{
    PutArgs(frame, flags, 8, 0, cacheSize);
    // Zeroes the bytes between the header and the names so no earlier buffer content goes out.
    std::memset(frame + kHeaderSize, 0, kOpenNamesOffset - kHeaderSize);
    return uint16_t(kOpenNamesOffset + PutNames(frame + kOpenNamesOffset, names, qualifiers));
}

void WriteStorageParams(uint8_t* out, const StorageParams& p)
{
    std::memcpy(out, p.name.data(), p.name.size());
    PutU16(out + 32, uint16_t(p.n32));
    PutU16(out + 34, uint16_t(p.n34));
    PutU32(out + 36, uint32_t(p.n36));
    PutU32(out + 40, uint32_t(p.n40));
    PutU16(out + 44, uint16_t(p.n44));
    PutU16(out + 46, uint16_t(p.n46));
    PutU16(out + 48, uint16_t(p.n48));
}

size_t CreateRequestLength(const ClientArea* a, const OwnerTable& names, const std::string& qualifiers)
{
    // Must match what WriteCreateRequest writes: three fields give 68 + 66 = 134 bytes before the
    // names.
    return kCreateColumnsOffset + kColumnRecordSize * a->area.fieldCount + NamesLength(names, qualifiers);
}

uint16_t WriteCreateRequest(uint8_t* frame, const ClientArea* a, uint16_t cacheSize, const OwnerTable& names,
                            const std::string& qualifiers, const StorageParams& storage)
{
    const uint16_t n = a->area.fieldCount;
    // The first argument, 22n + 52, counts the bytes from offset 16 to the end of the column
    // records.
    PutArgs(frame, 0, uint16_t(kColumnRecordSize * n + 52), n, cacheSize);
    PutU16(frame + kHeaderSize, 0);
    WriteStorageParams(frame + kCreateStorageOffset, storage);
    uint8_t* rec = frame + kCreateColumnsOffset;
    for (uint16_t i = 0; i < n; ++i, rec += kColumnRecordSize) {
        const rt::db::Field& f = a->area.fields[i];
        // Zeroing leaves each record's flag word at 0 and id word at 8 as zero; the name takes a
        // fixed kColumnNameSize - 1 bytes at 10.
        std::memset(rec, 0, kColumnRecordSize);
        PutU16(rec + 2, WireColumnType(a->columns[i].type));
        PutU16(rec + 4, f.len);
        PutU16(rec + 6, f.dec);
        std::memcpy(rec + 10, a->columns[i].name, kColumnNameSize - 1);
    }
    return uint16_t(kCreateColumnsOffset + kColumnRecordSize * n + PutNames(rec, names, qualifiers));
}

bool ParseOpenAnswer(std::span<const uint8_t> frame, OpenAnswer& out)
{
    BoundedReader r{frame};
    // Reset first so a failed parse leaves no records of an earlier answer behind.
    out = OpenAnswer{};
    out.flags = r.U16(8);
    out.dataColumns = r.U16(10);
    const size_t m = r.U16(12);
    out.granted = r.U16(14);
    size_t at = kAnswerRecordsOffset;
    // With m = 5 the frame needs at least 16 + 110 + 2 = 128 bytes: the records plus the order-id
    // count.
    if (out.dataColumns > m || frame.size() < at + kColumnRecordSize * m + 2)
        return false;
    for (size_t i = 0; i < m; ++i, at += kColumnRecordSize) {
        ColumnRecord c{r.U16(at), r.U16(at + 2), r.U16(at + 4), r.U16(at + 6), r.U16(at + 8), {}};
        const auto* name = reinterpret_cast<const char*>(frame.data() + at + 10);
        c.name.assign(name, strnlen(name, kColumnNameSize - 1));
        out.columns.push_back(std::move(c));
    }
    const size_t k = r.U16(at);
    at += 2;
    if (frame.size() < at + 4 * k)
        return false;
    for (size_t i = 0; i < k; ++i, at += 4)
        out.orderIds.push_back(r.U32(at));
    for (const ColumnRecord& c : out.columns) {
        if (!(c.flags & ColumnRecordFlags::Order))
            continue;
        // More order columns than ids fail; fewer are accepted.
        if (out.orders.size() == k)
            return false;
        OrderTexts t;
        for (std::string* s : {&t.tag, &t.bag, &t.keyExpr}) {
            const auto* begin = frame.data() + at;
            // A text without a NUL inside the frame refuses the whole answer.
            const auto* nul = static_cast<const uint8_t*>(std::memchr(begin, 0, frame.size() - at));
            if (!nul)
                return false;
            s->assign(reinterpret_cast<const char*>(begin), size_t(nul - begin));
            at += size_t(nul - begin) + 1;
        }
        out.orders.push_back(std::move(t));
    }
    return true;
}

}  // namespace kel
