// The memo column of the current record as the application reads and puts it: the text
// is fetched at the first read and owned by the column (ColumnFlags::OwnsMemo) until the
// record is cleared or the text replaced.
#pragma once

#include "platform/runtime/item.h"

#include <cstdint>
#include <string_view>

namespace kel {

struct ClientArea;

// The memo value of column `column` (from 0) into `value`, read from the server when the
// column holds no text yet. 0, or the error handler's answer.
uint16_t GetMemoValue(ClientArea* a, uint16_t column, rt::Item* value);

// Puts `text` into memo column `column` (from 0) and marks it changed (chFlds,
// changedMemos); 0. A refused text is not marked changed and gives the error handler's
// answer, a failure also when that is "default": a text above 65535 bytes leaves the
// column as it was; without memory the column keeps no text and no dangling block.
uint16_t PutMemoValue(ClientArea* a, uint16_t column, std::string_view text);

}  // namespace kel
