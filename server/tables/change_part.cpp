#include "server/tables/change_part.h"

#include "server/answer.h"
#include "server/store/key_fill.h"
#include "server/store/order_keys.h"
#include "server/store/table_orders.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/record_block.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kelsrv {

namespace {

using namespace kel;

// Reads column `c`'s changed value into `v`; an error text, or empty.
std::string ReadValue(const Column& c, const ColumnValue& in, Value& v)
{
    switch (c.type) {
    case ColumnType::Character:
        if (in.Text().size() > c.length)
            return "Value longer than column " + c.name;
        v.text = std::string(in.Text());
        break;
    case ColumnType::Int32: v.integer = in.Int32(); break;
    case ColumnType::Logical: v.logical = in.Logical(); break;
    case ColumnType::Date: {
        const auto text = in.DateText();
        v.text.assign(text.begin(), text.end());
        break;
    }
    case ColumnType::Memo: break;
    case ColumnType::Double: v.number = in.Double(); break;
    }
    return {};
}

// The key column with this id, in use or dropped and known to an open area; null when the
// table has none.
const KeyColumn* KnownKeyColumn(const Table& t, uint16_t id)
{
    for (const auto* list : {&t.keyColumns, &t.droppedKeyColumns}) {
        const auto it = std::find_if(list->begin(), list->end(), [id](const KeyColumn& c) { return c.id == id; });
        if (it != list->end())
            return &*it;
    }
    return nullptr;
}

StagedChange Fail(std::string text)
{
    StagedChange a;
    a.error = std::move(text);
    return a;
}

// The first key column of the table that the change's ids leave out; null when none.
const KeyColumn* LeftOut(const Table& t, std::span<const uint8_t> ids)
{
    for (const KeyColumn& k : t.keyColumns) {
        bool named = false;
        for (size_t i = 0; i + 1 < ids.size() && !named; i += 2)
            named = GetU16(ids.data() + i) == k.id;
        if (!named)
            return &k;
    }
    return nullptr;
}

// The record's key values with a slot for every key column, new slots empty.
void FillKeySlots(const Table& t, Record& rec)
{
    const size_t had = rec.keyValues.size();
    if (had >= t.keySlots)
        return;
    rec.keyValues.resize(t.keySlots);
    for (const KeyColumn& k : t.keyColumns) {
        if (k.slot >= had)
            rec.keyValues[k.slot] = EmptyValue(k.column);
    }
}

// A key column's value in a change, stored once the change is known to be more than a
// fill's stale write.
struct KeyWrite {
    uint16_t id = 0;
    size_t slot = kNoColumn;  // none: a dropped key column, whose value goes nowhere
    Value value;
};

// Column `c`'s value as the change gives it, into `v`; an error text, or empty.
std::string ReadInto(const Column& c, const ColumnValue& in, Value& v)
{
    if (in.code != ChangeCode::Empty)
        return ReadValue(c, in, v);
    v = EmptyValue(c);
    return {};
}

// Whether the area fills key column `id`: it created the column's order and has not
// reported the fill done.
bool AreaFills(const OpenArea& area, const Table& t, uint16_t id)
{
    return std::any_of(area.filling.begin(), area.filling.end(), [&](uint32_t order) {
        return std::any_of(t.orders.begin(), t.orders.end(),
                           [&](const Order& o) { return o.id == order && !o.dropped && o.keyColumnId == id; });
    });
}

bool WritesFilledKey(const OpenArea& area, const Table& t, const std::vector<KeyWrite>& writes)
{
    return std::any_of(writes.begin(), writes.end(), [&](const KeyWrite& w) { return AreaFills(area, t, w.id); });
}

// A fill's write of record r is stale when a record change gave r a value of a key column
// the area fills since the fill began: every key in the write is then as old as the record
// the fill read.
bool StaleFill(const OpenArea& area, const Table& t, const std::vector<KeyWrite>& writes, int32_t r)
{
    return std::any_of(writes.begin(), writes.end(), [&](const KeyWrite& w) {
        const size_t k = KeyColumnPlace(t, w.id);
        return k != kNoColumn && AreaFills(area, t, w.id) && ChangedInFill(t.keyColumns[k], r);
    });
}

// Puts the change's key values on the record. A fill's write (keys alone, from the area
// that fills one of them) puts none when it is stale. True when the change is a fill's.
bool PutKeys(const OpenArea& area, const Table& t, bool keysAlone, std::vector<KeyWrite>& writes, StagedChange& done,
             Record& rec)
{
    const bool fill = keysAlone && !done.newRecord && WritesFilledKey(area, t, writes);
    if (fill && StaleFill(area, t, writes, done.record))
        return true;
    for (KeyWrite& w : writes) {
        rec.keyValues[w.slot] = std::move(w.value);
        if (!fill)
            done.keyed.push_back(w.id);
    }
    return fill;
}

}  // namespace

StagedChange ReadChangePart(const OpenArea& area, std::span<const uint8_t> frame, size_t offset)
{
    const size_t at = kHeaderSize + offset;
    if (at + 2 > frame.size())
        return Fail("Change part past the request");
    const size_t keys = GetU16(frame.data() + at);
    if (at + 2 + 2 * keys > frame.size())
        return Fail("Key column ids past the request");
    if (area.readOnly)
        return Fail("Work area is read-only");
    const Table& t = area.table->data;
    // The key columns the change names; a dropped one has no slot, and its values are read
    // and dropped (an area that still knows it may send them).
    std::vector<KeyWrite> named;
    std::vector<const Column*> keyColumns;
    for (size_t k = 0; k < keys; ++k) {
        const uint16_t id = GetU16(frame.data() + at + 2 + 2 * k);
        const KeyColumn* known = KnownKeyColumn(t, id);
        if (!known)
            return Fail("Change part names key column " + std::to_string(id) + ", which the table does not have");
        named.push_back(KeyWrite{id, KeyColumnPlace(t, id) == kNoColumn ? kNoColumn : known->slot, {}});
        keyColumns.push_back(&known->column);
    }
    if (const KeyColumn* left = LeftOut(t, frame.subspan(at + 2, 2 * keys))) {
        StagedChange refused = Fail("Change part leaves out key column " + std::to_string(left->id) +
                                    ", which the table has: the work area does not know all its orders");
        refused.keyColumnsUnknown = true;
        return refused;
    }
    RecordBlockReader reader(frame.subspan(at + 2 + 2 * keys));
    if (!reader.ok())
        return Fail(BlockErrorText(reader.error()));
    const BlockHead& head = reader.head();
    if (head.columnCount != t.columns.size() + keys)
        return Fail(BlockErrorText(BlockError::ColumnCount));
    StagedChange done;
    done.newRecord = head.flags & BlockFlags::NewRecord;
    Record rec;
    if (done.newRecord) {
        if (area.table->locks.FileLockedByOther(area.owner))
            return Fail("Table locked by another client");
        rec = BlankRecord(t);
        done.record = int32_t(t.records.size()) + 1;
    } else {
        if (head.recNo < 1 || size_t(head.recNo) > t.records.size())
            return Fail("No record " + std::to_string(head.recNo));
        done.record = head.recNo;
        rec = t.records[size_t(head.recNo - 1)];
        rec.values.resize(t.columns.size());
        FillKeySlots(t, rec);
    }
    bool changesData = false;
    std::vector<KeyWrite> writes;
    for (size_t i = 0; i < t.columns.size() + keys; ++i) {
        const bool key = i >= t.columns.size();
        const Column& c = key ? *keyColumns[i - t.columns.size()] : t.columns[i];
        ColumnValue v;
        if (!reader.Next(c.type, v))
            return Fail(BlockErrorText(reader.error()));
        changesData = changesData || (!key && v.code != ChangeCode::Unchanged);
        if (v.code == ChangeCode::Unchanged || c.type == ColumnType::Memo)
            continue;  // a memo's text follows with a memo write
        if (!key) {
            if (std::string e = ReadInto(c, v, rec.values[i]); !e.empty())
                return Fail(e);
            continue;
        }
        KeyWrite w = named[i - t.columns.size()];
        if (w.slot == kNoColumn)
            continue;
        if (std::string e = ReadInto(c, v, w.value); !e.empty())
            return Fail(e);
        writes.push_back(std::move(w));
    }
    if (!reader.End())
        return Fail(BlockErrorText(reader.error()));
    // A fill's write carries the deleted mark it read: the mark stays as it stands.
    const bool fill = PutKeys(area, t, !changesData, writes, done, rec);
    const bool deleted = fill ? rec.deleted : (head.flags & BlockFlags::Deleted) != 0;
    if (!done.newRecord && (changesData || deleted != rec.deleted))
        if (std::string e = LockedAgainst(area, done.record); !e.empty())
            return Fail(e);
    rec.deleted = deleted;
    done.values = std::move(rec);
    return done;
}

std::string LockedAgainst(const OpenArea& area, int32_t r)
{
    const auto holder = area.table->locks.Holder(r);
    if (!holder || SessionOf(holder->owner) == SessionOf(area.owner))
        return {};
    return holder->file ? "Table locked by another session"
                        : "Record " + std::to_string(r) + " locked by another session";
}

ChangeUndo StoreChange(OpenArea& area, StagedChange change)
{
    Table& t = area.table->data;
    ChangeUndo undo{change.record, change.newRecord, {}, area.position, std::move(area.batch), {}};
    if (change.newRecord)
        t.records.push_back(std::move(change.values));
    else
        undo.before = std::exchange(t.records[size_t(change.record - 1)], std::move(change.values));
    undo.marked = NoteChangedKeys(t, change.keyed, change.record);
    PutRecordKeys(t, change.record);
    area.position = change.record;
    area.batch.clear();
    return undo;
}

void UndoChange(OpenArea& area, ChangeUndo undo)
{
    Table& t = area.table->data;
    ForgetChangedKeys(t, undo.marked, undo.record);
    if (undo.newRecord) {
        t.records.pop_back();
        RebuildOrderKeys(t);
    } else {
        t.records[size_t(undo.record - 1)] = std::move(undo.before);
        PutRecordKeys(t, undo.record);
    }
    area.position = undo.position;
    area.batch = std::move(undo.batch);
}

Bytes ChangeRefusal(uint16_t code, const std::string& error, bool keyColumnsUnknown)
{
    Bytes a = ErrorAnswer(code, error);
    if (keyColumnsUnknown)
        PutU16(a.data() + 8, uint16_t(ResponseFlags::ErrorText | ResponseFlags::KeyColumnsUnknown));
    return a;
}

AppliedChanges ApplyChangePart(OpenArea& area, std::span<const uint8_t> frame, size_t offset)
{
    StagedChange change = ReadChangePart(area, frame, offset);
    AppliedChanges done{change.error, change.keyColumnsUnknown, change.record, change.newRecord};
    if (change.error.empty())
        StoreChange(area, std::move(change));
    return done;
}

}  // namespace kelsrv
