// The fills of key columns under way. The creator of an order over a key column reads each
// record and then writes its key; another client may change the record in between and send
// the key of its new values. Such a record is remembered, and the fill's write of it goes:
// it carries the key of the record as it stood before that change.
#pragma once
#include "server/store/table.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelsrv {

// A record change (not a fill's write) gave record r a value of the key columns with these
// ids; those being filled remember it. The ids that were not yet marked for r.
std::vector<uint16_t> NoteChangedKeys(Table& t, std::span<const uint16_t> ids, int32_t r);
// Takes back the marks NoteChangedKeys made for a change that was undone.
void ForgetChangedKeys(Table& t, std::span<const uint16_t> ids, int32_t r);

// Whether a record change gave record r a value of key column `k` since its fill began.
bool ChangedInFill(const KeyColumn& k, int32_t r);

// The creator reported the fill of the order's key column done.
void EndKeyFill(Table& t, uint32_t orderId);

}  // namespace kelsrv
