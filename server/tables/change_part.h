// The changes of a client's current record that ride in a request: the change part (key
// column ids, then one RecordBlock of the data columns and those key columns) applied to
// the table, all or nothing.
#pragma once
#include "server/tables/table_session.h"

#include <cstdint>
#include <span>
#include <string>

namespace kelsrv {

struct AppliedChanges {
    std::string error;  // empty: applied
    int32_t record = 0;
    bool newRecord = false;
};

// Applies the change part at payload offset `offset` of `frame` to the area's table; the
// caller holds the table's mutex. Code 3 leaves a column as it is; memo columns carry only
// a length (their text follows with a memo write); the block's deleted flag sets the mark;
// a new record is added behind the last one, unless another owner holds the file lock.
// Afterwards the area stands on the changed record.
AppliedChanges ApplyChangePart(OpenArea& area, std::span<const uint8_t> frame, size_t offset);

}  // namespace kelsrv
