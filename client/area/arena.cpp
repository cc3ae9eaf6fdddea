/*
 * Builds the single memory block of an area. WapCreate works out the order limit and key space,
 * each column's type and record bytes, the size of one cache slot and how many slots fit a frame.
 * It then allocates the block and carves from it every array the area uses. ArenaAlloc hands out
 * 8-byte-rounded pieces by moving a pointer forward and lowering the free count. ArenaSize must
 * count each carved piece, rounded the same way, or a later carve raises out of memory.
 */
#include "client/area/arena.h"

#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/records/column_types.h"
#include "client/session/session_state.h"
#include "client/transport/comm_buffers.h"
#include "platform/runtime/memory.h"
#include "wire/error_keys.h"
#include "wire/errors.h"

#include "wire/wire_text.h"

#include <cstring>
#include <memory>

namespace kel {

namespace {

// For example, 13 becomes 16 and 16 stays 16.
size_t Round8(size_t n) { return (n + 7) & ~size_t(7); }

uint16_t Raise(ClientArea* a, uint16_t subCode, uint16_t detail)
{
    return RaiseClientError(a, ErrorKind::KEL, subCode, TextKey::WapCreate, detail);
}

// The key space of maxOrders orders, or 0 after raising.
uint16_t KeySpace(ClientArea* a, uint32_t maxOrders, uint32_t needed, uint16_t* answer)
{
    const uint32_t avg = Session().avgIdx;
    // The first try allows avgIdx + 3 bytes per order: avgIdx 10 with 8 orders gives 104. The
    // product is computed in 64 bits so it cannot wrap.
    const uint64_t s = uint64_t(avg + 3) * maxOrders;
    if (s > kMaxKeySpace) {
        *answer = Raise(a, SubCode::InternalLimitExceeded, TextKey::IndexKeySpaceToLargeSetLowerKelAvgIdx);
        return 0;
    }
    if (s >= needed)
        return uint16_t(s);
    // Otherwise the space is what the open answer needs plus 2·avg + 6. For example, 200 needed
    // with avg 10 gives 226.
    const uint64_t t = uint64_t(needed) + 2 * uint64_t(avg) + 6;
    if (t > kMaxKeySpace) {
        *answer = Raise(a, SubCode::InternalLimitExceeded, TextKey::IndexKeySpaceToLarge);
        return 0;
    }
    return uint16_t(t);
}

// The largest number of slots of `slotSize` bytes, at most m, whose answer fits a frame.
uint16_t FittingSlots(uint16_t m, uint32_t slotSize)
{
    // A cache size with its top bit set yields no slots.
    if (int16_t(m) < 0)
        return 0;
    // Counting down from m, the first k whose batch plus header fits 64000 wins. With slotSize
    // 20000 and m 5, counts 5 and 4 are too large, so 3 is tried next.
    for (uint32_t k = m; k >= 1; --k)
        if (uint64_t(k) * slotSize + kHeaderSize <= kMaxCommFrame)
            return uint16_t(k);
    return 0;
}

// The bytes of every piece the arena holds, each rounded up to 8.
size_t ArenaSize(const ClientArea* a, uint16_t slots)
{
    // The column and transfer arrays also hold one entry per possible order.
    const size_t columns = size_t(a->columnCount) + a->maxOrders;
    size_t size = Round8(columns * sizeof(ColumnSlot)) + Round8(columns * sizeof(uint16_t)) +
                  Round8(size_t(a->maxOrders) * sizeof(OrderEntry)) + Round8(size_t(a->maxOrders) * sizeof(uint16_t)) +
                  Round8(size_t(slots) * sizeof(uint8_t*)) + size_t(slots) * Round8(a->recordSlotSize);
    // This reads a->columns, so the caller must point it at the column types first.
    for (uint16_t i = 0; i < a->columnCount; ++i)
        if (a->columns[i].type == kColChar)
            size += Round8(a->columns[i].width);
    return size;
}

template <class T>
T* Carve(ClientArea* a, size_t count)
{
    return static_cast<T*>(ArenaAlloc(count * sizeof(T), &a->arenaNext, &a->arenaFree));
}

void NameColumn(ClientArea* a, uint16_t i)
{
    char name[rt::db::kNameSize] = {};
    // Runtime field numbers start at 1.
    a->area.table->fieldName(&a->area, uint16_t(i + 1), name);
    CopyText(a->columns[i].name, kColumnNameSize, name);
}

}  // namespace

void* ArenaAlloc(size_t bytes, uint8_t** next, uint32_t* left)
{
    bytes = Round8(bytes);
    if (bytes > *left) {
        RaiseClientError(nullptr, ErrorKind::KEL, SubCode::OutOfMemory, TextKey::WapCreate, TextKey::Mojmalloc);
        return nullptr;
    }
    void* piece = *next;
    *next += bytes;
    *left -= uint32_t(bytes);
    return piece;
}

uint16_t WapCreate(ClientArea* a, uint32_t announcedOrders, uint32_t keySpaceNeeded)
{
    rt::db::Area& r = a->area;
    const uint16_t n = r.fieldCount;
    a->columnCount = n;
    a->transferCount = n;
    a->orderCount = a->focusCount = 0;
    a->recNo = 0;
    a->recordColumns = 0;
    const uint32_t limit = Session().idxLimit;
    // Within idxLimit the limit itself is used; otherwise two more than announced, e.g. 20
    // announced under a limit of 15 gives 22.
    const uint32_t maxOrders = announcedOrders <= limit ? limit : announcedOrders + 2;
    uint16_t answer = 0;
    const uint16_t keySpace = KeySpace(a, maxOrders, keySpaceNeeded, &answer);
    if (keySpace == 0)
        return answer;
    a->maxOrders = uint16_t(maxOrders);  // the key space bounds it
    a->keySpaceLeft = keySpace;

    // The column types first: a column array holds them until the arena exists.
    uint32_t recordBytes = 0;
    // The array has at least one entry, so an area with no fields still allocates it. The
    // unique_ptr frees it on every early return.
    std::unique_ptr<ColumnSlot[]> types(new ColumnSlot[n ? n : 1]{});
    for (uint16_t i = 0; i < n; ++i) {
        rt::db::Field& f = r.fields[i];
        // A type of 0 means rddExtendType has already raised and set answer.
        const uint16_t type = rddExtendType(f.type, f.len, f.dec, &answer);
        if (type == 0)
            return answer;
        types[i].type = type;
        switch (type) {
        // Character columns take their length plus 3 bytes. The logical and date cases also
        // rewrite the runtime field's length, and a memo flags the area.
        case kColChar: recordBytes += f.len + 3u; break;
        case kColInt: recordBytes += 4; break;
        case kColLogical: recordBytes += 2, f.len = 1; break;
        case kColDate: recordBytes += 4, f.len = 8; break;
        case kColMemo: recordBytes += 4, a->areaState |= kAreaStateHasMemo; break;
        case kColDouble: recordBytes += 8; break;
        default: break;
        }
        types[i].width = ColumnWidth(type, f.len);
    }
    // For example, key space 104, 50 record bytes, 6 columns and 22 orders give 104 + 50 + 7 + 11
    // = 172.
    const uint32_t slotSize = keySpace + recordBytes + (uint32_t(n) + maxOrders) / 4 + 11;
    if (slotSize + kHeaderSize > kMaxCommFrame)
        return Raise(a, SubCode::InternalError, TextKey::RecordTooWide2);
    a->recordSlotSize = uint16_t(slotSize);
    const uint16_t size = FittingSlots(a->cacheParams.size, slotSize);
    if (size == 0)
        return Raise(a, SubCode::InternalError, TextKey::RecordTooWide);
    CacheClamp(a, size);
    // The communication buffer must hold a full batch of slots; when it cannot, 1 is returned.
    if (EnsureCommCapacity(size_t(size) * slotSize + kHeaderSize, TextKey::WapCreate))
        return 1;

    // One slot more than the cache size: the end-of-data position behind a full batch.
    const uint16_t slots = uint16_t(size + 1);
    // The temporary types are lent to a->columns only while ArenaSize reads them. They are taken
    // back before allocating, since they are freed on return.
    a->columns = types.get();
    const size_t arenaSize = ArenaSize(a, slots);
    a->columns = nullptr;
    a->arena = static_cast<uint8_t*>(rt::allocateOrNull(arenaSize));
    if (!a->arena)
        return Raise(a, SubCode::OutOfMemory, TextKey::WorkareaMemoryAllocation);
    a->arenaNext = a->arena;
    a->arenaFree = uint32_t(arenaSize);
    const size_t columns = size_t(n) + a->maxOrders;
    a->columns = Carve<ColumnSlot>(a, columns);
    a->transferList = Carve<uint16_t>(a, columns);
    a->orders = Carve<OrderEntry>(a, a->maxOrders);
    a->focusList = Carve<uint16_t>(a, a->maxOrders);
    a->cacheSlots = Carve<uint8_t*>(a, slots);
    // The whole block is zeroed once, so every piece carved from it starts out zero.
    std::memset(a->arena, 0, arenaSize);
    for (uint16_t i = 0; i < slots; ++i)
        a->cacheSlots[i] = Carve<uint8_t>(a, slotSize);
    CacheReset(a, false);
    for (uint16_t i = 0; i < n; ++i) {
        ColumnSlot& c = a->columns[i];
        c.type = types[i].type;
        c.width = types[i].width;
        c.flags = ColumnFlags::DataColumn;
        // Each column's name is read from the runtime field and copied into its slot.
        NameColumn(a, i);
        if (c.type == kColChar)
            c.value.text = Carve<char>(a, c.width);
    }
    return 0;
}

}  // namespace kel
