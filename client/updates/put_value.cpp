/*
 * Writes one runtime value into a column of an area's record buffer. PutValue checks the area
 * first: it must not be read-only, a pending relation must resolve, and the area must not be
 * detached. It then turns the area hot and lets PutInto convert the value by column type. Memo
 * texts are not written into the slot but handed to PutMemoValue. A successful put marks the
 * column changed, counts it once in chFlds, and flags the area as put.
 */
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/errors/raise.h"
#include "client/memo/memo_value.h"
#include "client/updates/updates.h"
#include "wire/error_keys.h"

#include <cmath>
#include <cstring>
#include <string>

namespace kel {

using rt::db::Area;
using rt::db::Result;

namespace {

// What putting a value into a column came to; a memo text is put by the memo code.
enum class Put {
    Done,
    Memo,
    WrongKind,
    OutOfRange,
    UnknownType
};

// Scales by 10^decimals, rounds half away from zero and scales back, so Round(1.25, 1) gives 12.5,
// then 13, then 1.3; decimals 0 just rounds to a whole number.
double Round(double x, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(x * scale) / scale;
}

bool IsInteger(const rt::Item& v) { return v.type() == rt::Type::Integer; }

Put PutInt(ColumnSlot& col, const rt::Item& v)
{
    if (!v.isNumeric())
        return Put::WrongKind;
    if (IsInteger(v)) {
        col.value.i32 = int32_t(v.asLong());
        return Put::Done;
    }
    // A double is rounded to a whole number before the range test, so 2.5 becomes 3; other numeric
    // kinds come through their long value.
    const double d = v.type() == rt::Type::Double ? Round(v.asDouble(), 0) : double(v.asLong());
    // The negated test also catches NaN, which fails both comparisons and so is OutOfRange.
    if (!(d >= INT32_MIN && d <= INT32_MAX))
        return Put::OutOfRange;
    col.value.i32 = int32_t(d);
    return Put::Done;
}

Put PutInto(ClientArea* c, uint16_t index, ColumnSlot& col, const rt::Item& v)
{
    switch (col.type) {
    case kColChar: {
        if (!v.isString())
            return Put::WrongKind;
        // Text longer than the column is cut to its width and shorter text is space-padded, so
        // width 5 and "ab" store "ab" and three spaces; no terminator is written.
        const size_t n = std::min<size_t>(v.asText().size(), col.width);
        std::memcpy(col.value.text, v.asText().data(), n);
        std::memset(col.value.text + n, ' ', col.width - n);
        return Put::Done;
    }
    case kColInt: return PutInt(col, v);
    case kColLogical:
        if (!v.isLogical())
            return Put::WrongKind;
        col.value.logical = v.asLogical() ? 1 : 0;
        return Put::Done;
    case kColDate:
        if (!v.isDate())
            return Put::WrongKind;
        std::memcpy(col.value.date, v.asDateText().c_str(), kDateTextSize);
        return Put::Done;
    // Nothing goes into the slot here; PutValue passes the text on to the memo code.
    case kColMemo: return v.isString() ? Put::Memo : Put::WrongKind;
    case kColDouble:
        if (!v.isNumeric())
            return Put::WrongKind;
        // Key columns keep the double unrounded; other columns round to their field's dec, and an
        // index past columnCount uses 0 decimals.
        if (IsInteger(v))
            col.value.dbl = double(v.asLong());
        else if (col.flags & ColumnFlags::KeyColumn)
            col.value.dbl = v.asDouble();
        else
            col.value.dbl = Round(v.asDouble(), index <= c->columnCount ? c->area.fields[index - 1].dec : 0);
        return Put::Done;
    default: return Put::UnknownType;
    }
}

// UnrecognizedType is used only for UnknownType; WrongKind and OutOfRange both get
// UnableToSetFieldValue.
Result RaisePut(ClientArea* c, Put r)
{
    switch (r) {
    case Put::UnknownType:
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidDatatype, TextKey::PutValue,
                                TextKey::UnrecognizedType);
    default:
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidDatatype, TextKey::PutValue,
                                TextKey::UnableToSetFieldValue);
    }
}

}  // namespace

Result PutValue(Area* a, uint16_t index, rt::Item* value)
{
    ClientArea* c = AsClient(a);
    if (c->areaFlags & kAreaFlagReadOnly)
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidReadonlyWorkareaOperation, 0, 0);
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    if (Detached(a))  // the connection was lost on the way: the record is no longer there
        return DetachedAreaFails();
    // Index is 1-based over the data columns followed by the key columns, so 0 and anything past
    // their sum fail.
    if (index == 0 || index > c->columnCount + c->keyColumnCount || !c->columns)
        return rt::db::kFailure;
    // At end of file nothing is written, yet the call reports success.
    if (a->eof)
        return rt::db::kSuccess;
    // The area goes hot before the slot changes, so the column holds the new value only once the
    // record is open for change.
    if (!(c->areaFlags & kAreaFlagHot))
        if (Result r = a->table->goHot(a))
            return r;
    ColumnSlot& col = c->columns[index - 1];
    const Put put = PutInto(c, index, col, *value);
    if (put == Put::Memo) {
        if (Result r = PutMemoValue(c, uint16_t(index - 1), value->asText()))
            return r;
    } else if (put != Put::Done) {
        return RaisePut(c, put);
    }
    // A column put several times adds to chFlds only once.
    if (!(col.flags & ColumnFlags::Changed)) {
        col.flags |= ColumnFlags::Changed;
        ++c->chFlds;
    }
    c->areaFlags |= kAreaFlagPut;
    // Empty is cleared and Decoded set so the slot's value is read as current.
    col.flags = uint16_t((col.flags & ~ColumnFlags::Empty) | ColumnFlags::Decoded);
    return rt::db::kSuccess;
}

}  // namespace kel
