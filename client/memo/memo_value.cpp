/*
 * Gives and sets a memo column of the current record. GetMemoValue fetches the text through
 * ReadMemo only when the column owns no text yet and the area stands on a server record, and then
 * marks it owned. PutMemoValue replaces any owned text with a copy of the new one and marks the
 * column and the area changed.
 */
#include "client/memo/memo_value.h"

#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/memo/memo_transfer.h"
#include "client/records/column_values.h"
#include "platform/runtime/db/rdd.h"
#include "platform/runtime/memory.h"
#include "wire/error_keys.h"
#include "wire/memo_frames.h"

#include <cstring>

namespace kel {

namespace {

// The put was refused: a failure also when the handler answered "default".
uint16_t Refused(uint16_t answer) { return answer ? answer : rt::db::kFailure; }

// Gives an empty view for length 0, so a null ref is never read.
std::string_view TextOf(const ColumnSlot& col)
{
    return col.value.memoLength ? std::string_view(reinterpret_cast<const char*>(col.ref), col.value.memoLength)
                                : std::string_view();
}

}  // namespace

uint16_t GetMemoValue(ClientArea* a, uint16_t column, rt::Item* value)
{
    ColumnSlot& col = a->columns[column];
    if (col.flags & ColumnFlags::OwnsMemo) {
        // An owned text with a length but no block is one whose allocation failed in PutMemoValue.
        if (col.value.memoLength != 0 && !col.ref)
            return RaiseClientError(a, ErrorKind::KEL, SubCode::OutOfMemory, TextKey::GetValue, 0);
    } else if (!a->area.eof && !a->appendPending) {
        // At EOF or with an append pending, the column stays unowned and the value is an empty
        // memo.
        if (const uint16_t r = ReadMemo(a, column, &col.ref))
            return r;
        col.flags |= ColumnFlags::OwnsMemo;
    }
    *value = rt::Item::memo(col.flags & ColumnFlags::OwnsMemo ? TextOf(col) : std::string_view());
    return 0;
}

uint16_t PutMemoValue(ClientArea* a, uint16_t column, std::string_view text)
{
    ColumnSlot& col = a->columns[column];
    if (text.size() > kMaxMemoLength)
        return Refused(RaiseClientError(a, ErrorKind::KEL, SubCode::InternalLimitExceeded, TextKey::PutValue,
                                        TextKey::MemoLimitedTo64K));
    FreeMemoText(col);
    // Held from here on, also when the block cannot be had: the column then reports the
    // missing text instead of fetching the server's.
    col.flags |= ColumnFlags::OwnsMemo;
    col.value.memoLength = uint32_t(text.size());
    if (!text.empty()) {
        col.ref = static_cast<uint8_t*>(rt::allocateOrNull(text.size()));
        if (!col.ref)
            return Refused(
                RaiseClientError(a, ErrorKind::KEL, SubCode::OutOfMemory, TextKey::PutValue, TextKey::Memo1));
        std::memcpy(col.ref, text.data(), text.size());
    }
    a->changedMemos = 1;
    // chFlds counts each column once, however often it is put.
    if (!(col.flags & ColumnFlags::Changed)) {
        col.flags |= ColumnFlags::Changed;
        ++a->chFlds;
    }
    col.flags = uint16_t((col.flags & ~ColumnFlags::Empty) | ColumnFlags::Decoded);
    return 0;
}

}  // namespace kel
