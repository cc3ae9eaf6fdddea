/*
 * Turns a column slot of the current record into a runtime item. A character value stays a
 * reference into the cached record until its first read, when FillText copies, translates and pads
 * it into the column's buffer; other types arrive decoded or get their empty value here. A
 * successful read marks the column HandedOut and Decoded, so later reads skip the fill and the
 * double rounding.
 */
#include "client/records/get_value.h"

#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/errors/raise.h"
#include "client/memo/memo_value.h"
#include "wire/byte_order.h"
#include "wire/error_keys.h"
#include "wire/errors.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace kel {

using rt::db::Area;
using rt::db::Result;

namespace {

constexpr uint16_t kGeneralError = 1254;
constexpr uint16_t kGetValueKey = 46;
constexpr uint16_t kColumnNotActiveKey = 47;
constexpr uint16_t kUnsupportedRetrievalKey = 48;

// A character value: the text referenced in the cached record, translated and
// padded with blanks to the width, in the column's own buffer.
void FillText(ClientArea* c, ColumnSlot& col)
{
    size_t length = 0;
    // An empty column or a missing reference leaves length 0, so the whole width fills with
    // blanks.
    if (!(col.flags & ColumnFlags::Empty) && col.ref) {
        const bool longForm = col.flags & ColumnFlags::LongForm;
        // The long form holds a 16-bit length before the text, the short form one byte; e.g. a
        // short form starting with 5 copies the 5 bytes after it.
        length = longForm ? GetU16(col.ref) : col.ref[0];
        length = length > col.width ? col.width : length;  // the decoder refused longer ones
        std::memcpy(col.value.text, col.ref + (longForm ? 2 : 1), length);
        XlateFromServer(c, reinterpret_cast<uint8_t*>(col.value.text), length);
    }
    std::memset(col.value.text + length, ' ', col.width - length);
}

void SetEmptyValue(ColumnSlot& col)
{
    switch (col.type) {
    case kColInt: col.value.i32 = 0; break;
    case kColLogical: col.value.logical = 0; break;
    case kColDate: std::memcpy(col.value.date, "        ", kDateTextSize); break;
    case kColDouble: col.value.dbl = 0.0; break;
    case kColMemo: col.value.memoLength = 0; break;
    default: break;
    }
}

double Rounded(double x, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(x * scale) / scale;
}

}  // namespace

Result GetValue(Area* a, uint16_t index, rt::Item* value)
{
    ClientArea* c = AsClient(a);
    // A pending relation is resolved first, and its failure returns kFailure.
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    if (Detached(a))  // the connection was lost on the way: the record is no longer there
        return DetachedAreaFails();
    // index counts from 1 over data columns then key columns; e.g. 5 data and 2 key columns accept
    // 1 to 7.
    if (index == 0 || index > c->columnCount + c->keyColumnCount || !c->columns)
        return rt::db::kFailure;
    ColumnSlot& col = c->columns[index - 1];
    if (!(col.flags & ColumnFlags::Transferred))
        return RaiseClientError(c, ErrorKind::KEL, kGeneralError, kGetValueKey, kColumnNotActiveKey);
    const bool dataColumn = index <= c->columnCount;
    // Key columns have no runtime field, so their width and decimals fall back to 0.
    const rt::db::Field* field = dataColumn ? &a->fields[index - 1] : nullptr;
    if (!(col.flags & ColumnFlags::Decoded)) {
        if (col.type == kColChar)
            FillText(c, col);
        else
            SetEmptyValue(col);
    }
    switch (col.type) {
    case kColChar: *value = rt::Item::text(std::string_view(col.value.text, col.width)); break;
    case kColInt: *value = rt::Item::integer(col.value.i32, field ? field->len : 0); break;
    case kColLogical: *value = rt::Item::logical(col.value.logical != 0); break;
    case kColDate: *value = rt::Item::dateText(std::string_view(col.value.date, 8)); break;
    case kColDouble: {
        const int decimals = field ? field->dec : 0;
        // Rounding happens only while the value is neither handed out nor changed; e.g. 3.14159
        // with 2 decimals becomes 3.14.
        if (!(col.flags & (ColumnFlags::HandedOut | ColumnFlags::Changed)) && field)
            col.value.dbl = Rounded(col.value.dbl, decimals);
        // The width leaves out the point and the decimals: length 10 with 2 decimals gives 7.
        const int width = field ? (decimals ? field->len - decimals - 1 : field->len) : 0;
        *value = rt::Item::number(col.value.dbl, width, decimals);
        break;
    }
    case kColMemo:
        if (const uint16_t r = GetMemoValue(c, uint16_t(index - 1), value))
            return r;
        break;
    default:
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidDatatype, kGetValueKey, kUnsupportedRetrievalKey);
    }
    // The flags are set only on success; a memo failure returns before this.
    col.flags |= ColumnFlags::HandedOut | ColumnFlags::Decoded;
    return rt::db::kSuccess;
}

}  // namespace kel
