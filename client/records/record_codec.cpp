/*
 * Decodes record blocks from the server into an area's column slots and encodes the current
 * record's changed columns into a block for the server. DecodeRecord reads the current cached
 * record in full, DecodeChanges applies the changes carried by an answer frame, and
 * BuildChangePart writes the key column ids and the change block into the session's send buffer.
 * The columns' Empty, Decoded, Changed and LongForm flags, with the area's chFlds and changedMemos
 * counts, link these paths: decoding clears and sets them, and encoding reads and resets them.
 */
#include "client/records/record_codec.h"

#include "client/cache/record_cache.h"
#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/records/column_values.h"
#include "client/records/record_numbers.h"
#include "client/session/session_state.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/errors.h"
#include "wire/frame.h"
#include "wire/record_block.h"
#include "wire/wire_text.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace kel {

namespace {

// Answer-frame offsets of the first block's position, counted from the end of the header, and of
// the block count.
constexpr size_t kFirstBlockOffset = 12;
constexpr size_t kBlockCountOffset = 14;
constexpr size_t kBlockFlagsOffset = 8;

uint16_t Raise(ClientArea* a, uint16_t operation, uint16_t detail)
{
    return RaiseClientError(a, ErrorKind::KEL, SubCode::InternalError, operation, detail);
}

// One value of a block and the column it belongs to.
struct Received {
    uint16_t column;
    ColumnValue value;
};

// Every value of the block, each within the block and a text within its column's
// width, the last ending at the block's length. False for a block that does not hold them.
bool ReadValues(const ClientArea* a, RecordBlockReader& reader, std::vector<Received>& out)
{
    // Values are read in transferList order, one per column the block head counts.
    out.clear();
    out.reserve(reader.head().columnCount);
    for (size_t i = 0; i < reader.head().columnCount; ++i) {
        const uint16_t c = a->transferList[i];
        const ColumnSlot& col = a->columns[c];
        Received r{c, {}};
        // Next fails for a value that does not fit the block; a text longer than its column width
        // fails too, so later copies never pass the column's buffer.
        if (!reader.Next(ColumnType(col.type), r.value))
            return false;
        if (col.type == kColChar && r.value.HasBytes() && r.value.Text().size() > col.width)
            return false;
        out.push_back(r);
    }
    // End checks that the last value finishes at the block's length.
    return reader.End();
}

// The value of a column other than character into its slot.
void TakeValue(ColumnSlot& col, const ColumnValue& v)
{
    switch (col.type) {
    case kColInt: col.value.i32 = v.Int32(); break;
    case kColLogical: col.value.logical = v.Logical() ? 1 : 0; break;
    case kColDate: {
        const auto text = v.DateText();
        std::memcpy(col.value.date, text.data(), text.size());
        // The date buffer is terminated after its eight characters.
        col.value.date[8] = '\0';
        break;
    }
    case kColMemo: col.value.memoLength = v.MemoLength(); break;
    case kColDouble: col.value.dbl = v.Double(); break;
    default: break;
    }
}

// Character, date and logical columns are empty for code 0; numbers and memo
// lengths read it as zero.
bool EmptyByCode(const ColumnSlot& col, const ColumnValue& v)
{
    // E.g. an int with code Empty is read as 0 instead of being flagged empty.
    return v.code == ChangeCode::Empty && (col.type == kColChar || col.type == kColDate || col.type == kColLogical);
}

void ApplyRecordValue(ClientArea* a, const uint8_t* block, const Received& r)
{
    ColumnSlot& col = a->columns[r.column];
    // Empty is dropped first, so an arriving value replaces an earlier empty mark.
    col.flags &= ~ColumnFlags::Empty;
    if (EmptyByCode(col, r.value)) {
        col.flags |= ColumnFlags::Empty;
    } else if (col.type == kColChar) {
        // Kept in the cache slot; getValue copies, translates and pads it.
        col.ref = const_cast<uint8_t*>(block) + r.value.at;
        // The Short code selects the one-byte length form that FillText reads; any other code the
        // two-byte form.
        if (r.value.code == ChangeCode::Short)
            col.flags &= ~ColumnFlags::LongForm;
        else
            col.flags |= ColumnFlags::LongForm;
    } else {
        TakeValue(col, r.value);
        col.flags |= ColumnFlags::Decoded;
    }
}

void ApplyChangedValue(ClientArea* a, const Received& r)
{
    // An Unchanged value leaves the slot and its Changed mark as they are.
    if (r.value.code == ChangeCode::Unchanged)
        return;
    ColumnSlot& col = a->columns[r.column];
    col.flags &= ~ColumnFlags::Empty;
    if (EmptyByCode(col, r.value)) {
        // Decoded is dropped too, so the next GetValue fills blanks or the type's empty value.
        col.flags = uint16_t((col.flags | ColumnFlags::Empty) & ~ColumnFlags::Decoded);
    } else if (col.type == kColChar) {
        // A changed text is copied into the column's buffer at once and marked Decoded, so it does
        // not depend on the receive buffer later.
        const std::string_view text = r.value.Text();
        if (!text.empty())  // an empty text has no bytes to copy from
            std::memcpy(col.value.text, text.data(), text.size());
        XlateFromServer(a, reinterpret_cast<uint8_t*>(col.value.text), text.size());
        // The width check in ReadValues keeps the padding count from going negative.
        std::memset(col.value.text + text.size(), ' ', col.width - text.size());
        col.flags |= ColumnFlags::Decoded;
    } else {
        if (col.type == kColMemo)
            FreeMemoText(col);
        TakeValue(col, r.value);
        col.flags |= ColumnFlags::Decoded;
    }
    // A column the server's answer set is no longer counted among the local changes.
    if (col.flags & ColumnFlags::Changed) {
        col.flags &= ~ColumnFlags::Changed;
        --a->chFlds;
    }
}

bool KeyColumnsWithheld(const ClientArea* a, size_t i)
{
    // Key columns follow the transferred data columns in transferList; with kAreaStateNoKeyColumns
    // set they are never sent.
    return i >= a->transferCount && (a->areaState & kAreaStateNoKeyColumns);
}

bool Sent(const ClientArea* a, size_t i)
{
    return !KeyColumnsWithheld(a, i) && (a->columns[a->transferList[i]].flags & ColumnFlags::Changed);
}

void WriteValue(ClientArea* a, uint16_t c, RecordBlockWriter& w)
{
    ColumnSlot& col = a->columns[c];
    // Counted before the Empty check, so an empty memo column still counts as a changed memo.
    if (col.type == kColMemo)
        ++a->changedMemos;
    // An empty column writes an Empty marker whatever its type.
    if (col.flags & ColumnFlags::Empty)
        return w.Empty();
    switch (col.type) {
    case kColChar: {
        // The text is written into the block first and translated there in place.
        std::span<uint8_t> text = w.Character(std::string_view(col.value.text, col.width));
        XlateToServer(a, text.data(), text.size());
        break;
    }
    case kColInt: w.Int32(col.value.i32); break;
    case kColLogical: w.Logical(col.value.logical != 0); break;
    case kColDate: w.Date(std::string_view(col.value.date, 8)); break;
    case kColMemo: w.Memo(col.value.memoLength); break;
    // The flag holds for a data column whose field has no decimals; key columns pass false.
    case kColDouble: w.Double(col.value.dbl, c < a->columnCount && a->area.fields[c].dec == 0); break;
    default: w.Empty(); break;
    }
}

}  // namespace

void ClearRecordColumns(ClientArea* a)
{
    // Transferred data columns plus key columns; nothing is cleared when transferList is null, but
    // the counts are still reset.
    const size_t n = size_t(a->transferCount) + a->keyColumnCount;
    for (size_t i = 0; a->transferList && i < n; ++i) {
        ColumnSlot& col = a->columns[a->transferList[i]];
        if (col.type == kColMemo)
            FreeMemoText(col);
        // Each listed column becomes empty, undecoded and unchanged.
        col.flags = uint16_t((col.flags | ColumnFlags::Empty) & ~(ColumnFlags::Decoded | ColumnFlags::Changed));
    }
    a->deleted = 0;
    a->chFlds = 0;
    a->changedMemos = 0;
}

namespace {

// A failure the encoder raised, as a result that never reads as success.
uint16_t EncodeFailure(ClientArea* a, uint16_t detail)
{
    const uint16_t answer = Raise(a, TextKey::EncodeChanges, detail);
    // A handler answer of 0 would read as success, so kFailure takes its place.
    return answer ? answer : uint16_t(rt::db::kFailure);
}

// The block of the current record's changes into `block`: 0 with its length in
// `length`, or the result of the error raised (the changed marks then stay as they were).
uint16_t Encode(ClientArea* a, std::span<uint8_t> block, uint16_t& length)
{
    const size_t n = size_t(a->transferCount) + a->keyColumnCount;
    // WriteValue counts the memo columns again during this encoding.
    a->changedMemos = 0;
    size_t changed = 0;
    // Sent counts Changed columns outside withheld key columns; e.g. chFlds 3 with only two such
    // columns fails before anything is written.
    for (size_t i = 0; i < n; ++i)
        changed += Sent(a, i);
    // A count that does not match sends nothing and keeps every change.
    if (changed != a->chFlds)
        return EncodeFailure(a, TextKey::ChFldsNotValid);
    RecordBlockWriter w(block, uint16_t(n));
    // Every column gets an entry, its value or an Unchanged marker, so the block always holds n
    // values.
    for (size_t i = 0; i < n; ++i) {
        if (Sent(a, i))
            WriteValue(a, a->transferList[i], w);
        else
            w.Unchanged();
    }
    // Finish gives 0 when the block does not fit; the memo count is then reset and every mark
    // stays.
    const size_t written = w.Finish(a->recNo, a->deleted ? BlockFlags::Deleted : 0);
    if (written == 0) {
        a->changedMemos = 0;
        return EncodeFailure(a, TextKey::ReceivedRecordIsTooLarge);
    }
    // Memo columns keep their marks for the memo write that follows the update.
    for (size_t i = 0; i < n; ++i) {
        // Marks are cleared only once the block fits.
        ColumnSlot& col = a->columns[a->transferList[i]];
        if (Sent(a, i) && col.type != kColMemo)
            col.flags &= ~ColumnFlags::Changed;
    }
    length = uint16_t(written);
    return 0;
}

}  // namespace

uint16_t EncodeChanges(ClientArea* a, std::span<uint8_t> block)
{
    uint16_t length = 0;
    // The result of Encode is dropped: a failure shows only as length 0.
    Encode(a, block, length);
    return length;
}

uint16_t BuildChangePart(ClientArea* a, uint16_t offset)
{
    auto& c = Session().comm;
    const uint16_t k = a->keyColumnCount;
    // Header, offset, key-column count word and one id word per key column; e.g. offset 0 with 2
    // key columns starts the block kHeaderSize + 6 bytes in.
    const size_t head = kHeaderSize + offset + 2 + 2 * size_t(k);
    // The comparison is >= so at least one byte remains for the block.
    if (head >= c.commCapacity)
        return EncodeFailure(a, TextKey::ReceivedRecordIsTooLarge);
    uint8_t* part = c.sendBuf.get() + kHeaderSize + offset;
    PutU16(part, k);
    for (uint16_t j = 0; j < k; ++j)
        PutU16(part + 2 + 2 * j, uint16_t(a->columns[a->columnCount + j].serverId));
    uint16_t length = 0;
    if (uint16_t r = Encode(a, {c.sendBuf.get() + head, c.commCapacity - head}, length))
        return r;
    // Block count 1 and the first block's offset go at the frame offsets DecodeChanges reads.
    PutU16(c.sendBuf.get() + 10, 1);
    PutU16(c.sendBuf.get() + 12, offset);
    WriteFrameLength(c.sendBuf.get(), uint16_t(head + length), LengthOrder::Host);
    uint8_t* block = c.sendBuf.get() + head;
    // The flags Finish wrote, including the deleted bit, are adjusted in place.
    uint16_t flags = GetU16(block + kBlockFlagsOffset);
    if (a->appendPending) {
        // Sent as new, the record is the table's last: later changes update it by that number.
        flags |= BlockFlags::NewRecord;
        a->appendPending = 0;
        // lastRecNo advances by RecNoAfter and recNo takes the same number.
        a->lastRecNo = RecNoAfter(a->lastRecNo);
        a->recNo = a->lastRecNo;
    }
    if (a->changedMemos)
        flags |= BlockFlags::MemosFollow;
    PutU16(block + kBlockFlagsOffset, flags);
    return 0;
}

uint16_t DecodeRecord(ClientArea* a)
{
    rt::db::Area& r = a->area;
    // Kept before lastMoveCode is cleared below.
    const uint16_t move = a->lastMoveCode;
    const uint16_t answer = GetU16(a->lastAnswerHeader + 8);
    // With an empty cache the area stands on the phantom record, takes end and beginning from the
    // answer flags, and a seek reports not found.
    if (a->cacheCount == 0) {
        a->lastMoveCode = 0;
        r.eof = answer & ResponseFlags::EndOfData;
        r.bof = answer & ResponseFlags::BeginOfData;
        if (move == REQ_SEEK)
            r.found = false;
        ClearRecordColumns(a);
        a->recNo = RecNoAfter(a->lastRecNo);
        a->atPhantom = 1;
        return 0;
    }
    const uint8_t* s = a->currentRecord;
    // The found flag is taken only for a seek.
    if (move == REQ_SEEK) {
        r.found = answer & ResponseFlags::Found;
        a->lastMoveCode = 0;
    }
    // The slot's own end and beginning marks place the area; a seek that missed
    // stands on the end-of-data slot.
    const uint16_t flags = GetU16(s + kBlockFlagsOffset);
    r.eof = flags & kSlotEndOfData;
    r.bof = flags & kSlotBeginOfData;
    ClearRecordColumns(a);
    // A slot marked as no record is the phantom record too.
    if (flags & kSlotNoRecord) {
        a->atPhantom = 1;
        a->recNo = RecNoAfter(a->lastRecNo);
        return 0;
    }
    a->deleted = flags & BlockFlags::Deleted;
    RecordBlockReader reader({s, a->recordSlotSize}, UnchangedForm::AsRecord);
    if (!reader.ok())
        return Raise(a, TextKey::DecodeChanges, TextKey::ReceivedRecordIsTooLarge);
    a->recNo = reader.head().recNo;
    a->recordColumns = reader.head().columnCount;
    a->atPhantom = 0;
    // The block must carry exactly the transferred data columns.
    if (a->recordColumns != a->transferCount)
        return Raise(a, TextKey::DecodeRecord, TextKey::NRColsNotActCNum);
    std::vector<Received> values;
    // Every value is checked before any is applied, so a bad block leaves the columns cleared, not
    // half filled.
    if (!ReadValues(a, reader, values))
        return Raise(a, TextKey::DecodeRecord, TextKey::ReceivedRecordIsTooLarge);
    for (const Received& v : values)
        ApplyRecordValue(a, s, v);
    return 0;
}

uint16_t DecodeChanges(ClientArea* a)
{
    auto& c = Session().comm;
    const auto frame = FrameView({c.recvBuf.get(), c.commCapacity}, LengthOrder::Host);
    BoundedReader answer{frame};
    // An answer with no block leaves the columns as they are.
    if (answer.U16(kBlockCountOffset) == 0)
        return 0;
    const size_t at = kHeaderSize + answer.U16(kFirstBlockOffset);
    if (at > frame.size())
        return Raise(a, TextKey::DecodeChanges, TextKey::ReceivedRecordIsTooLarge);
    RecordBlockReader reader(frame.subspan(at));
    // A block longer than a record slot is refused.
    if (!reader.ok() || reader.head().length > a->recordSlotSize)
        return Raise(a, TextKey::DecodeChanges, TextKey::ReceivedRecordIsTooLarge);
    if (reader.head().columnCount != a->transferCount)
        return Raise(a, TextKey::DecodeChanges, TextKey::NRColsNotActCNum);
    std::vector<Received> values;
    if (!ReadValues(a, reader, values))
        return Raise(a, TextKey::DecodeChanges, TextKey::ReceivedRecordIsTooLarge);
    // The deleted mark is taken only after every value passed its checks.
    a->deleted = reader.head().flags & BlockFlags::Deleted;
    for (const Received& v : values)
        ApplyChangedValue(a, v);
    return 0;
}

}  // namespace kel
