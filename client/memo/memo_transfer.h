// Memo texts travel apart from their records, as chains of frames: ReadMemo asks for a
// column's text with REQ_READ_MEMO and then for each further piece; WriteMemo sends a
// column's text in pieces, each after the server's go-ahead, and takes the server's
// RSP_MEMO_SET verdict.
#pragma once

#include "client/exchange/exchanged.h"

#include <cstdint>

namespace kel {

struct ClientArea;

// Reads the text of memo column `column` (from 0) of the current record. Sets the
// column's length and stores the text block (length + 1 bytes, NUL-terminated) at *out;
// a text of length 0 takes no block (*out empty). 0, or the exchange's failure or the
// error handler's answer (*out then empty). A chain the server breaks (a piece past the
// announced length, an empty piece while text is missing) loses the connection.
uint16_t ReadMemo(ClientArea* a, uint16_t column, uint8_t** out);

// Writes the text memo column `column` (from 0) holds; `last` marks the last memo of the
// record's update. 0 when the server confirmed the whole text, else the failure (the
// error handler's answer, 1 for a default); `outcome`, when given, tells whether the server
// refused the write. A refused write ends at once, whatever piece it was at. The column's
// text and marks stay as they are.
uint16_t WriteMemo(ClientArea* a, uint16_t column, bool last, Outcome* outcome = nullptr);

}  // namespace kel
