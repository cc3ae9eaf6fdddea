#include "client/records/record_codec.h"

#include "client/area/area_errors.h"
#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "wire/errors.h"
#include "client/records/block_view.h"
#include "client/records/column_values.h"
#include "client/codepage/codepage.h"
#include "client/session/session_state.h"
#include "platform/runtime/memory.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <cstring>
#include <vector>

namespace kel {

namespace {

constexpr size_t kFirstBlockOffset = 12;
constexpr size_t kBlockCountOffset = 14;

uint16_t Raise(ClientArea* a, uint16_t operation, uint16_t detail)
{
    return RaiseClientError(a, ErrorKind::KEL, areakeys::kInternal, operation, detail);
}

// One value of a block: its column, code and bytes (for a character value the
// text after its length).
struct BlockValue {
    uint16_t column;
    uint8_t code;
    const uint8_t* bytes;
    size_t length;
    bool longForm;
};

size_t Even(size_t n) { return n + (n & 1); }

// The values of a block that its column map describes, each checked against the
// block's end and, for text, the column's width. False for a block that does not
// hold them.
bool ReadValues(const ClientArea* a, const uint8_t* block, size_t blockLength, bool changes,
                std::vector<BlockValue>& out)
{
    const size_t columns = GetU16(block + kBlockColumnsOffset);
    size_t at = kBlockHeadSize + MapBytes(columns);
    out.clear();
    for (size_t i = 0; i < columns; ++i) {
        const uint16_t c = a->transferList[i];
        const ColumnSlot& col = a->columns[c];
        BlockValue v{c, MapCodeAt(block, i), nullptr, 0, false};
        size_t size = 0;
        const bool unchanged = changes && v.code == kCodeUnchanged;
        if (v.code != kCodeEmpty && !unchanged) {
            switch (col.type) {
            case kColChar:
                v.longForm = v.code != kCodeShort;
                if (at + (v.longForm ? 2 : 1) > blockLength)
                    return false;
                v.length = v.longForm ? GetU16(block + at) : block[at];
                size = Even((v.longForm ? 2 : 1) + v.length);
                if (v.length > col.width)
                    return false;
                v.bytes = block + at + (v.longForm ? 2 : 1);
                break;
            case kColInt: size = v.code == kCodeShort ? 2 : 4; break;
            case kColLogical: size = 0; break;
            case kColDate: size = 4; break;
            case kColMemo: size = v.code == kCodeShort ? 2 : 4; break;
            case kColDouble: size = v.code == kCodeLong ? 8 : 2; break;
            default: size = 0; break;
            }
            if (col.type != kColChar)
                v.bytes = block + at;
            if (col.type != kColChar)
                v.length = size;
        }
        if (at + size > blockLength)
            return false;
        at += size;
        out.push_back(v);
    }
    return true;
}

// Reads the value of a non-character column into its slot.
void TakeValue(ColumnSlot& col, const BlockValue& v)
{
    switch (col.type) {
    case kColInt:
        col.value.i32 = v.code == kCodeEmpty ? 0 : v.code == kCodeShort ? int16_t(GetU16(v.bytes)) : int32_t(GetU32(v.bytes));
        break;
    case kColLogical: col.value.logical = v.code == kCodeShort ? 1 : 0; break;
    case kColDate: DateTextFromWire(v.bytes, col.value.date); break;
    case kColMemo: col.value.memoLength = v.code == kCodeEmpty ? 0 : v.code == kCodeShort ? GetU16(v.bytes) : GetU32(v.bytes); break;
    case kColDouble:
        if (v.code == kCodeEmpty)
            col.value.dbl = 0.0;
        else if (v.code == kCodeLong)
            std::memcpy(&col.value.dbl, v.bytes, sizeof(double));
        else
            col.value.dbl = int16_t(GetU16(v.bytes));
        break;
    default: break;
    }
}

bool EmptyByCode(uint16_t type) { return type == kColChar || type == kColDate || type == kColLogical; }

void ApplyRecordValue(ClientArea* a, const BlockValue& v)
{
    ColumnSlot& col = a->columns[v.column];
    col.flags &= ~ColumnFlags::Empty;
    if (v.code == kCodeEmpty && EmptyByCode(col.type)) {
        col.flags |= ColumnFlags::Empty;
        return;
    }
    if (col.type == kColChar) {
        col.ref = const_cast<uint8_t*>(v.bytes) - (v.longForm ? 2 : 1);
        if (v.longForm)
            col.flags |= ColumnFlags::LongForm;
        else
            col.flags &= ~ColumnFlags::LongForm;
        return;
    }
    TakeValue(col, v);
    col.flags |= ColumnFlags::Decoded;
}

void ApplyChangedValue(ClientArea* a, const BlockValue& v)
{
    if (v.code == kCodeUnchanged)
        return;
    ColumnSlot& col = a->columns[v.column];
    col.flags &= ~ColumnFlags::Empty;
    if (v.code == kCodeEmpty && EmptyByCode(col.type)) {
        col.flags = uint16_t((col.flags | ColumnFlags::Empty) & ~ColumnFlags::Decoded);
    } else if (col.type == kColChar) {
        std::memcpy(col.value.text, v.bytes, v.length);
        XlateFromServer(a, col.value.text, v.length);
        std::memset(col.value.text + v.length, ' ', col.width - v.length);
        col.flags |= ColumnFlags::Decoded;
    } else {
        if (col.type == kColMemo)
            FreeMemoText(col);
        TakeValue(col, v);
        col.flags |= ColumnFlags::Decoded;
    }
    if (col.flags & ColumnFlags::Changed) {
        col.flags &= ~ColumnFlags::Changed;
        --a->chFlds;
    }
}

// The encoded value of one changed column: its code and bytes at `out`; the bytes
// written, or -1 when they do not fit.
long EncodeValue(ClientArea* a, uint16_t c, uint8_t* out, size_t room, uint8_t& code)
{
    ColumnSlot& col = a->columns[c];
    code = kCodeEmpty;
    if (col.flags & ColumnFlags::Empty)
        return 0;
    uint8_t bytes[8];
    size_t n = 0;
    switch (col.type) {
    case kColChar: {
        size_t len = col.width;
        while (len > 0 && col.value.text[len - 1] == ' ')
            --len;
        if (len == 0)
            return 0;
        const bool shortForm = len <= 255;
        const size_t head = shortForm ? 1 : 2;
        const size_t total = Even(head + len);
        if (total > room)
            return -1;
        code = shortForm ? kCodeShort : kCodeLong;
        if (shortForm)
            out[0] = uint8_t(len);
        else
            PutU16(out, uint16_t(len));
        std::memcpy(out + head, col.value.text, len);
        XlateToServer(a, reinterpret_cast<char*>(out + head), len);
        if (total > head + len)
            out[total - 1] = 0;
        return long(total);
    }
    case kColInt: {
        const int32_t v = col.value.i32;
        if (v == 0)
            return 0;
        if (v >= -32767 && v <= 32766) {
            code = kCodeShort;
            PutU16(bytes, uint16_t(int16_t(v)));
            n = 2;
        } else {
            code = kCodeLong;
            PutU32(bytes, uint32_t(v));
            n = 4;
        }
        break;
    }
    case kColLogical: code = col.value.logical ? kCodeShort : kCodeLong; return 0;
    case kColDate:
        if (col.value.date[0] == ' ' || col.value.date[0] == '\0')
            return 0;
        code = kCodeShort;
        DateTextToWire(col.value.date, bytes);
        n = 4;
        break;
    case kColMemo: {
        const uint32_t len = col.value.memoLength;
        ++a->changedMemos;
        if (len == 0)
            return 0;
        if (len < 32767) {
            code = kCodeShort;
            PutU16(bytes, uint16_t(len));
            n = 2;
        } else {
            code = kCodeLong;
            PutU32(bytes, len);
            n = 4;
        }
        break;
    }
    case kColDouble: {
        const double x = col.value.dbl;
        if (x == 0.0)
            return 0;
        const bool dataColumn = c < a->columnCount;
        if (dataColumn && a->area.fields[c].dec == 0 && x > -32768.0 && x < 32767.0) {
            code = kCodeShort;
            PutU16(bytes, uint16_t(int16_t(x)));
            n = 2;
        } else {
            code = kCodeLong;
            std::memcpy(bytes, &x, sizeof x);
            n = 8;
        }
        break;
    }
    default: return 0;
    }
    if (n > room)
        return -1;
    std::memcpy(out, bytes, n);
    return long(n);
}

}  // namespace

uint8_t MapCodeAt(const uint8_t* block, size_t column)
{
    return uint8_t((block[kBlockHeadSize + column / 4] >> (2 * (column % 4))) & 3);
}

void SetMapCode(uint8_t* block, size_t column, uint8_t code)
{
    uint8_t& b = block[kBlockHeadSize + column / 4];
    const int shift = int(2 * (column % 4));
    b = uint8_t((b & ~(3 << shift)) | ((code & 3) << shift));
}

void ClearRecordColumns(ClientArea* a)
{
    const size_t n = size_t(a->transferCount) + a->keyColumnCount;
    for (size_t i = 0; a->transferList && i < n; ++i) {
        ColumnSlot& col = a->columns[a->transferList[i]];
        if (col.type == kColMemo)
            FreeMemoText(col);
        col.flags = uint16_t((col.flags | ColumnFlags::Empty) & ~(ColumnFlags::Decoded | ColumnFlags::Changed));
    }
    a->deleted = 0;
    a->chFlds = 0;
    a->changedMemos = 0;
}

uint16_t EncodeChanges(ClientArea* a, std::span<uint8_t> block)
{
    const size_t n = size_t(a->transferCount) + a->keyColumnCount;
    const size_t map = MapBytes(n);
    if (block.size() < kBlockHeadSize + map)
        return Raise(a, areakeys::kEncodeChanges, areakeys::kRecordTooLarge), 0;
    std::memset(block.data(), 0, kBlockHeadSize + map);
    a->changedMemos = 0;
    size_t at = kBlockHeadSize + map;
    uint16_t changed = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t c = a->transferList[i];
        const bool keyColumn = i >= a->transferCount;
        if ((keyColumn && (a->areaState & kAreaStateNoKeyColumns)) || !(a->columns[c].flags & ColumnFlags::Changed)) {
            SetMapCode(block.data(), i, kCodeUnchanged);
            continue;
        }
        ++changed;
        uint8_t code = kCodeEmpty;
        const long written = EncodeValue(a, c, block.data() + at, block.size() - at, code);
        if (written < 0 || at + size_t(written) > 0xFFFF)
            return Raise(a, areakeys::kEncodeChanges, areakeys::kRecordTooLarge), 0;
        SetMapCode(block.data(), i, code);
        at += size_t(written);
    }
    if (changed != a->chFlds)
        return Raise(a, areakeys::kEncodeChanges, areakeys::kChFldsInvalid), 0;
    // Only a block that goes out clears the marks: memo columns keep theirs for the
    // memo write that follows the update.
    for (size_t i = 0; i < n; ++i) {
        ColumnSlot& col = a->columns[a->transferList[i]];
        const bool sent = !(i >= a->transferCount && (a->areaState & kAreaStateNoKeyColumns));
        if (sent && col.type != kColMemo)
            col.flags &= ~ColumnFlags::Changed;
    }
    PutU32(block.data() + kBlockRecNoOffset, uint32_t(a->recNo));
    PutU16(block.data() + kBlockColumnsOffset, uint16_t(n));
    PutU16(block.data() + kBlockLengthOffset, uint16_t(at));
    PutU16(block.data() + kBlockFlagsOffset, a->deleted ? kBlockDeleted : 0);
    return uint16_t(at);
}

void BuildChangePart(ClientArea* a, uint16_t offset)
{
    auto& c = Session().comm;
    uint8_t* part = c.sendBuf + kHeaderSize + offset;
    const uint16_t k = a->keyColumnCount;
    const size_t head = kHeaderSize + offset + 2 + 2 * size_t(k);
    uint16_t length = 0;
    if (head < c.commCapacity) {
        PutU16(part, k);
        for (uint16_t j = 0; j < k; ++j)
            PutU16(part + 2 + 2 * j, uint16_t(a->columns[a->columnCount + j].serverId));
        a->changedMemos = 0;
        length = EncodeChanges(a, {c.sendBuf + head, c.commCapacity - head});
    }
    if (length == 0) {
        WriteFrameLength(c.sendBuf, uint16_t(kHeaderSize + offset), LengthOrder::Host);
        PutU16(c.sendBuf + 10, 0);
        return;
    }
    PutU16(c.sendBuf + 10, 1);
    PutU16(c.sendBuf + 12, offset);
    WriteFrameLength(c.sendBuf, uint16_t(head + length), LengthOrder::Host);
    uint8_t* block = c.sendBuf + head;
    uint16_t flags = GetU16(block + kBlockFlagsOffset);
    if (a->appendPending) {
        flags |= kBlockNew;
        a->appendPending = 0;
        ++a->lastRecNo;
    }
    if (a->changedMemos)
        flags |= kBlockMemos;
    PutU16(block + kBlockFlagsOffset, flags);
}

uint16_t DecodeRecord(ClientArea* a)
{
    rt::db::Area& r = a->area;
    const uint16_t move = a->lastMoveCode;
    const uint16_t answer = GetU16(a->lastAnswerHeader + 8);
    if (a->cacheCount == 0) {
        a->lastMoveCode = 0;
        r.eof = answer & ResponseFlags::EndOfData;
        r.bof = answer & ResponseFlags::BeginOfData;
        if (move == REQ_SEEK)
            r.found = false;
        ClearRecordColumns(a);
        a->recNo = a->lastRecNo + 1;
        a->atPhantom = 1;
        return 0;
    }
    const uint8_t* s = a->currentRecord;
    if (move == REQ_SEEK) {
        r.found = answer & ResponseFlags::Found;
        a->lastMoveCode = 0;
    }
    const uint16_t flags = GetU16(s + kBlockFlagsOffset);
    r.eof = flags & kSlotEndOfData;
    r.bof = flags & kSlotBeginOfData;
    ClearRecordColumns(a);
    if (flags & kSlotNoRecord) {
        a->atPhantom = 1;
        a->recNo = a->lastRecNo + 1;
        return 0;
    }
    a->deleted = flags & kBlockDeleted;
    const size_t length = BlockLengthAt({s, a->recordSlotSize}, 0);
    if (length == 0)
        return Raise(a, areakeys::kDecodeChanges, areakeys::kRecordTooLarge);
    a->recNo = int32_t(GetU32(s + kBlockRecNoOffset));
    a->recordColumns = GetU16(s + kBlockColumnsOffset);
    a->atPhantom = 0;
    if (a->recordColumns != a->transferCount)
        return Raise(a, areakeys::kDecodeRecord, areakeys::kColumnCount);
    std::vector<BlockValue> values;
    if (!ReadValues(a, s, length, false, values))
        return Raise(a, areakeys::kDecodeRecord, areakeys::kRecordTooLarge);
    for (const BlockValue& v : values)
        ApplyRecordValue(a, v);
    return 0;
}

uint16_t DecodeChanges(ClientArea* a)
{
    auto& c = Session().comm;
    const auto frame = FrameView({c.recvBuf, c.commCapacity}, LengthOrder::Host);
    if (frame.size() < kHeaderSize || GetU16(frame.data() + kBlockCountOffset) == 0)
        return 0;
    const size_t at = kHeaderSize + GetU16(frame.data() + kFirstBlockOffset);
    const size_t length = BlockLengthAt(frame, at);
    if (length == 0 || length > a->recordSlotSize)
        return Raise(a, areakeys::kDecodeChanges, areakeys::kRecordTooLarge);
    const uint8_t* block = frame.data() + at;
    if (GetU16(block + kBlockColumnsOffset) != a->transferCount)
        return Raise(a, areakeys::kDecodeChanges, areakeys::kColumnCount);
    std::vector<BlockValue> values;
    if (!ReadValues(a, block, length, true, values))
        return Raise(a, areakeys::kDecodeChanges, areakeys::kRecordTooLarge);
    a->deleted = GetU16(block + kBlockFlagsOffset) & kBlockDeleted;
    for (const BlockValue& v : values)
        ApplyChangedValue(a, v);
    return 0;
}

}  // namespace kel
