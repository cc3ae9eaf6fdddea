// The changes of a client's current record that ride in a request: the change part (key
// column ids, then one RecordBlock of the data columns and those key columns), read and
// checked first, then stored.
#pragma once
#include "server/config.h"
#include "server/tables/table_session.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelsrv {

struct AppliedChanges {
    std::string error;               // empty: applied
    bool keyColumnsUnknown = false;  // refused: the change left out a key column of the table
    int32_t record = 0;
    bool newRecord = false;
};

// A change part read and checked against the table, not yet stored.
struct StagedChange {
    std::string error;               // empty: valid
    bool keyColumnsUnknown = false;  // not valid: the change left out a key column of the table
    int32_t record = 0;
    bool newRecord = false;
    Record values;  // the whole record as it will stand
    // The key columns it gives a value; none for a fill's own write.
    std::vector<uint16_t> keyed;
};

// What a stored change replaced, so that a request whose answer cannot be built leaves the
// table and the area as they were.
struct ChangeUndo {
    int32_t record = 0;
    bool newRecord = false;
    Record before;
    int32_t position = 0;
    std::vector<int32_t> batch;
    std::vector<uint16_t> marked;  // key columns under a fill that now remember the record
};

// Reads the change part at payload offset `offset` of `frame` against the area's table;
// the caller holds the table's mutex. Nothing changes. Code 3 leaves a column as it is;
// memo columns carry only a length (their text follows with a memo write); the block's
// deleted flag sets the mark; a new record goes behind the last one, unless another owner
// holds the file lock. A change of a record's columns or deleted mark is refused while
// LockedAgainst names a reason; the client's key columns alone may still be filled. A
// change must name every key column of the table, so that every order's key follows it;
// it may name dropped ones an open area still knows, whose values are ignored. The write
// of a fill (keys alone, from the area that fills one of them) leaves the deleted mark as
// it stands, and changes nothing of a record that a record change gave a key meanwhile.
StagedChange ReadChangePart(const OpenArea& area, std::span<const uint8_t> frame, size_t offset);

// Why record `r` may not change through `area`: another session holds the record's lock or
// the table's file lock. Empty when nothing stands in the way; the caller holds the table's
// mutex.
std::string LockedAgainst(const OpenArea& area, int32_t r);

// Stores a valid staged change; the area then stands on the changed record.
ChangeUndo StoreChange(OpenArea& area, StagedChange change);
void UndoChange(OpenArea& area, ChangeUndo undo);

// The error answer to request `code` whose change was refused; one that left out a key
// column of the table says so, and the client learns the table's orders and sends it again.
Bytes ChangeRefusal(uint16_t code, const std::string& error, bool keyColumnsUnknown);

// ReadChangePart and, when it is valid, StoreChange: all or nothing.
AppliedChanges ApplyChangePart(OpenArea& area, std::span<const uint8_t> frame, size_t offset);

}  // namespace kelsrv
